// Builds and releases the transforms' tables (core/fft_tables.h): twiddles
// of every radix-4 pass, bit-reversal swap lists, the real FFT's split
// twiddles and the MDCT's rotations, for every size, in two allocations.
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

void fillTables(FftTables *tables) {
    double *twiddles = tables->twiddleStorage;
    uint16_t *swaps = tables->swapStorage;
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        const int n = 1 << logm;
        tables->passTwiddles[logm] = twiddles;
        twiddles = fftWritePassTwiddles(twiddles, logm);
        tables->swapPairs[logm] = swaps;
        tables->swapCounts[logm] = swapCount(logm);
        swaps = writeSwapPairs(swaps, logm);
        if (logm <= kRfftMaxLog) {
            tables->realTwiddles[logm] = twiddles;
            twiddles = fftWriteCosSin(twiddles, n / 2, 0.0L, n);
        }
        tables->mdctTwiddles[logm] = twiddles;
        twiddles = fftWriteCosSin(twiddles, n, 0.125L, 4 * n);
    }
}

} // namespace

bool fftBuildTables(FftTables *tables) {
    if (tables->twiddleStorage != nullptr) return true;
    std::memset(tables, 0, sizeof(*tables));
    size_t swapTotal = 0;
    for (int logm = 1; logm <= kFftMaxLog; logm++) swapTotal += 2 * swapCount(logm);
    tables->twiddleStorage = static_cast<double *>(std::malloc(sizeof(double) * twiddleTotal()));
    tables->swapStorage = static_cast<uint16_t *>(std::malloc(sizeof(uint16_t) * swapTotal));
    if (tables->twiddleStorage == nullptr || tables->swapStorage == nullptr) {
        fft_terminate(tables);
        return false;
    }
    fillTables(tables);
    return true;
}

bool fftHasTables(const FftTables *tables) { return tables->twiddleStorage != nullptr; }

extern "C" void fft_initialize(FftTables *tables) {
    std::memset(tables, 0, sizeof(*tables));
    // Without memory the record stays empty and every transform leaves its
    // arrays as they are; fftHasTables tells the encoder's set-up.
    fftBuildTables(tables);
}

extern "C" void fft_terminate(FftTables *tables) {
    std::free(tables->twiddleStorage);
    std::free(tables->swapStorage);
    std::memset(tables, 0, sizeof(*tables));
}
