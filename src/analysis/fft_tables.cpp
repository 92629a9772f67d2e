// Builds and releases the transforms' tables (core/fft_tables.h): twiddles
// of every radix-4 pass, bit-reversal swap lists, the real FFT's split
// twiddles and the MDCT's rotations, for every size, in one allocation.
#include "analysis/fft.h"

#include <cstdlib>
#include <cstring>

namespace {

int swapCount(int logm) {
    const int n = 1 << logm;
    int count = 0;
    for (int i = 0; i < n; i++)
        if (fftBitReverse(i, logm) > i) count++;
    return count;
}

uint16_t *writeSwapPairs(uint16_t *out, int logm) {
    const int n = 1 << logm;
    for (int i = 0; i < n; i++) {
        const int r = fftBitReverse(i, logm);
        if (r <= i) continue;
        *out++ = static_cast<uint16_t>(i);
        *out++ = static_cast<uint16_t>(r);
    }
    return out;
}

size_t twiddleTotal() {
    size_t total = 0;
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        total += fftPassTwiddleCount(logm);
        if (logm <= kRfftMaxLog) total += 2 * static_cast<size_t>(1 << (logm - 1));
        total += 2 * static_cast<size_t>(1 << logm); // MDCT of 4 * 2^logm points
    }
    return total;
}

size_t swapTotal() {
    size_t total = 0;
    for (int logm = 1; logm <= kFftMaxLog; logm++) total += 1 + 2 * swapCount(logm);
    return total;
}

// The allocation: the three slot arrays, then every double, then every
// swap list (pointers and doubles share their alignment on every target).
constexpr size_t kSlotBytes = 3 * kFftSlots * sizeof(const void *);
static_assert(kSlotBytes % alignof(double) == 0, "the doubles follow the slot arrays aligned");

void fillTables(FftTables *tables, void *block) {
    const double **passSlots = static_cast<const double **>(block);
    const double **cosSinSlots = passSlots + kFftSlots;
    const uint16_t **swapSlots = reinterpret_cast<const uint16_t **>(cosSinSlots + kFftSlots);
    double *twiddles = reinterpret_cast<double *>(static_cast<unsigned char *>(block) + kSlotBytes);
    uint16_t *swaps = reinterpret_cast<uint16_t *>(twiddles + twiddleTotal());
    for (int slot = 0; slot < kFftSlots; slot++) {
        passSlots[slot] = cosSinSlots[slot] = nullptr;
        swapSlots[slot] = nullptr;
    }
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        const int n = 1 << logm;
        passSlots[logm] = twiddles;
        twiddles = fftWritePassTwiddles(twiddles, logm);
        swapSlots[logm] = swaps;
        *swaps++ = static_cast<uint16_t>(swapCount(logm));
        swaps = writeSwapPairs(swaps, logm);
        cosSinSlots[logm] = twiddles;
        if (logm <= kRfftMaxLog) twiddles = fftWriteCosSin(twiddles, n / 2, 0, 1, n);
        twiddles = fftWriteCosSin(twiddles, n, 1, 8, 4 * n);
    }
    tables->passTwiddles = passSlots;
    tables->cosSinTables = cosSinSlots;
    tables->swapLists = swapSlots;
}

} // namespace

bool fftBuildTables(FftTables *tables) {
    if (tables->passTwiddles != nullptr) return true;
    std::memset(tables, 0, sizeof(*tables));
    void *block =
        std::malloc(kSlotBytes + sizeof(double) * twiddleTotal() + sizeof(uint16_t) * swapTotal());
    if (block == nullptr) return false;
    fillTables(tables, block);
    return true;
}

bool fftHasTables(const FftTables *tables) {
    return tables->passTwiddles != nullptr;
}

extern "C" void fft_initialize(FftTables *tables) {
    std::memset(tables, 0, sizeof(*tables));
    // Without memory the record stays empty and every transform leaves its
    // arrays as they are; fftHasTables tells the encoder's set-up.
    fftBuildTables(tables);
}

extern "C" void fft_terminate(FftTables *tables) {
    // The allocation begins with the slot array of passTwiddles.
    std::free(static_cast<void *>(tables->passTwiddles));
    std::memset(tables, 0, sizeof(*tables));
}
