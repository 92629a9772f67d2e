// The tables of the transforms: complex FFT, real FFT and the MDCT's
// rotations, for every size. fft_initialize builds all of them, so that no
// transform allocates or computes a sine.
#pragma once

#include <cstdint>

#include "nuboenc.h"

constexpr int kFftMaxLog = 9;  // largest complex transform: 512 points
constexpr int kRfftMaxLog = 8; // largest real transform: 256 points
constexpr int kFftSlots = kFftMaxLog + 1;

// The record a host may allocate itself and hand to fft_initialize: three
// pointers to slot arrays, nothing more, so its size stays what hosts
// allocate (24 bytes on a 64-bit machine). Each slot array holds kFftSlots
// pointers indexed by log2 of a size (slot 0 unused); the three arrays and
// every table they point to lie in one allocation, which begins with the
// array of passTwiddles. Every pointer is null before fft_initialize,
// after fft_terminate, or when memory ran out.
struct FftTables {
    // Complex FFT of n = 2^slot points: the twiddles of each radix-4 pass
    // with m >= 2 one after the other, each laid out as the pass kernel
    // reads them (see dsp/dsp_kernels.h).
    const double **passTwiddles;
    // For slot <= kRfftMaxLog, the real FFT of n = 2^slot points:
    // cos(2 pi k / n) for k < n/2, then sin(2 pi k / n). Right after them
    // (or first, above kRfftMaxLog), the MDCT of N = 4 * 2^slot points:
    // cos(2 pi (k + 1/8) / N) for k < N/4, then the sines.
    const double **cosSinTables;
    // The number of pairs (i, r), i < r, that the bit-reversal permutation
    // exchanges, then the pairs.
    const uint16_t **swapLists;
};
static_assert(sizeof(FftTables) == 3 * sizeof(void *),
              "FftTables is the three-pointer record hosts allocate");

// The real FFT's twiddles of 2^logm points, or null (no tables, or no real
// transform of that size).
inline const double *fftRealTwiddles(const FftTables *tables, int logm) {
    if (tables->cosSinTables == nullptr || logm < 1 || logm > kRfftMaxLog) return nullptr;
    return tables->cosSinTables[logm];
}

// The MDCT's rotations of 4 * 2^logm points, or null.
inline const double *fftMdctTwiddles(const FftTables *tables, int logm) {
    if (tables->cosSinTables == nullptr || logm < 1 || logm > kFftMaxLog) return nullptr;
    return tables->cosSinTables[logm] + (logm <= kRfftMaxLog ? 1 << logm : 0);
}

// The complex FFT's pass twiddles of 2^logm points, or null.
inline const double *fftPassTwiddles(const FftTables *tables, int logm) {
    if (tables->passTwiddles == nullptr || logm < 1 || logm > kFftMaxLog) return nullptr;
    return tables->passTwiddles[logm];
}

// The bit reversal's swap list of 2^logm points (count, then pairs), or null.
inline const uint16_t *fftSwapList(const FftTables *tables, int logm) {
    if (tables->swapLists == nullptr || logm < 1 || logm > kFftMaxLog) return nullptr;
    return tables->swapLists[logm];
}
