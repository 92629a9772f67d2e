// Builds and releases the transforms' tables (core/fft_tables.h): twiddles
// of every radix-4 pass, bit-reversal swap lists, the real FFT's split
// twiddles and the MDCT's rotations, for every size, in two allocations.
#include "analysis/fft.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;

// Doubles of the pass twiddles of a 2^logm-point FFT.
size_t passTwiddleCount(int logm) {
    const int n = 1 << logm;
    size_t count = 0;
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4)
        if (m >= 2) count += 6 * static_cast<size_t>(m);
    return count;
}

int swapCount(int logm) {
    const int n = 1 << logm;
    int count = 0;
    for (int i = 0; i < n; i++)
        if (fftBitReverse(i, logm) > i) count++;
    return count;
}

// cos and sin of 2 pi (k + offset) / n for k < count, as cos[count] then
// sin[count], with the sine negated when negateSine is set.
double *writeCosSin(double *out, int count, long double offset, int n, bool negateSine) {
    for (int k = 0; k < count; k++) {
        const long double angle = kTwoPiL * (k + offset) / n;
        out[k] = static_cast<double>(std::cos(angle));
        const double s = static_cast<double>(std::sin(angle));
        out[count + k] = negateSine ? -s : s;
    }
    return out + 2 * count;
}

// Twiddles w^j, w^2j, w^3j (w = exp(-2 pi i / 4m)) of every pass with m >= 2.
double *writePassTwiddles(double *out, int logm) {
    const int n = 1 << logm;
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4) {
        if (m < 2) continue;
        for (int power = 1; power <= 3; power++) {
            for (int j = 0; j < m; j++) {
                // Reduced to a turn before the sine, so the angle stays exact.
                const int step = (power * j) % (4 * m);
                const long double angle = kTwoPiL * step / (4 * m);
                out[j] = static_cast<double>(std::cos(angle));
                out[m + j] = -static_cast<double>(std::sin(angle));
            }
            out += 2 * m;
        }
    }
    return out;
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
        total += passTwiddleCount(logm);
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
        twiddles = writePassTwiddles(twiddles, logm);
        tables->swapPairs[logm] = swaps;
        tables->swapCounts[logm] = swapCount(logm);
        swaps = writeSwapPairs(swaps, logm);
        if (logm <= kRfftMaxLog) {
            tables->realTwiddles[logm] = twiddles;
            twiddles = writeCosSin(twiddles, n / 2, 0.0L, n, false);
        }
        tables->mdctTwiddles[logm] = twiddles;
        twiddles = writeCosSin(twiddles, n, 0.125L, 4 * n, false);
    }
}

} // namespace

int fftFirstRadix4Span(int logm) { return (logm & 1) != 0 ? 2 : 1; }

int fftBitReverse(int i, int logm) {
    int reversed = 0;
    for (int bit = 0; bit < logm; bit++) reversed = (reversed << 1) | ((i >> bit) & 1);
    return reversed;
}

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
