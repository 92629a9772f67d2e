// The tables of the transforms: complex FFT, real FFT and the MDCT's
// rotations, for every size. fft_initialize builds all of them, so that no
// transform allocates or computes a sine.
#pragma once

#include <cstdint>

#include "nuboenc.h"

constexpr int kFftMaxLog = 9;  // largest complex transform: 512 points
constexpr int kRfftMaxLog = 8; // largest real transform: 256 points
constexpr int kFftSlots = kFftMaxLog + 1;

// Each array is indexed by log2 of a size; slot 0 is unused. Every pointer
// is null before fft_initialize, after fft_terminate, or when memory ran out.
struct FftTables {
    double *twiddleStorage; // one block holding every double table below
    uint16_t *swapStorage;  // one block holding every swap list below

    // Complex FFT of n = 2^slot points: the twiddles of each radix-4 pass
    // with m >= 2 one after the other, each laid out as the pass kernel
    // reads them (see dsp/dsp_kernels.h).
    const double *passTwiddles[kFftSlots];
    // The pairs (i, r), i < r, that the bit-reversal permutation exchanges.
    const uint16_t *swapPairs[kFftSlots];
    int swapCounts[kFftSlots];
    // Real FFT of n = 2^slot points (slot <= kRfftMaxLog): cos(2 pi k / n)
    // for k < n/2, then sin(2 pi k / n).
    const double *realTwiddles[kFftSlots];
    // MDCT of N = 4 * 2^slot points: cos(2 pi (k + 1/8) / N) for k < N/4,
    // then the sines.
    const double *mdctTwiddles[kFftSlots];
};
