// The table of the encoder's hot kernels. One table per instruction set is
// compiled (a portable one, and with Highway one per vector target); the
// best one this processor runs is chosen once, on first use, and every
// caller reads its kernels from it.
//
// Adding a kernel: add a slot below, write its portable version in
// dsp_kernels_portable.cpp and its vector version in dsp_kernels_hwy.cpp,
// fill the slot in both table builders, and add its case to
// tests/test_dsp_kernels.cpp, which runs every compiled variant against the
// portable one. Every slot of every table is filled. Kernels of other kinds
// (integer, single precision) belong in the same table.
#pragma once

#include <cstdint>

// No two arrays handed to one kernel call overlap.
struct DspKernels {
    // Name of the variant: "portable", or the Highway target's name.
    const char *name;

    // The 2-point DFTs of the pairs (2g, 2g+1) of n points: the first pass
    // of an FFT of an odd power of two.
    void (*fftRadix2Pass)(double *re, double *im, int n);

    // One radix-4 decimation-in-time pass of a complex FFT of n points held
    // as split arrays. The pass turns each group of four consecutive DFTs of
    // m points (positions b, b+m, b+2m, b+3m) into one DFT of 4m points.
    // The blocks come in bit-reversed order: the second holds the DFT of the
    // points 2 mod 4 and takes w^2j, the third those 1 mod 4 and takes w^j,
    // the fourth w^3j. twiddles holds, for j < m, the real parts of w^j, then their imaginary
    // parts, then the same for w^2j and w^3j, with w = exp(-2 pi i / 4m).
    // m = 1 needs no twiddles (may be null).
    void (*fftRadix4Pass)(double *re, double *im, int n, int m, const double *twiddles);

    // Spectrum of n real points (4 <= n) from the n/2-point complex
    // spectrum Z of the points packed as z[k] = x[2k] + i x[2k+1]:
    // X[k] = E[k] + exp(-2 pi i k/n) O[k], E and O the spectra of the even
    // and odd points, taken from Z[k] and Z[n/2 - k]. Writes Re X[k] to x[k]
    // and Im X[k] to x[n/2 + k] for 1 <= k < n/2 (line 0 is the caller's).
    // cosSin holds cos(2 pi k/n) for k < n/2, then the sines.
    void (*fftRealSplit)(const double *zr, const double *zi, const double *cosSin, double *x,
                         int n);

    // re[k] + i im[k] *= wr[k] + i wi[k], for k < count.
    void (*complexMultiply)(double *re, double *im, const double *wr, const double *wi,
                            int count);
    // re[k] + i im[k] *= wr[k] - i wi[k], for k < count.
    void (*complexMultiplyConjugate)(double *re, double *im, const double *wr,
                                     const double *wi, int count);

    // The classic quantizer's search step over count lines: each magnitude
    // is multiplied by factor (in place) and quantized (limited to 0..8191,
    // rounded, corrected by quantAdjust[rounded] and rounded again). Returns
    // the sum of the squared quantized values, exact in every variant.
    double (*scaleAndQuantize)(double *magnitudes, double factor, const double *quantAdjust,
                               int *quantized, int count);
    // out[i] = |x[i]|^(3/4), as sqrt(|x| * sqrt(|x|)).
    void (*threeQuarterPower)(const double *x, double *out, int count);
    // The perceptual quantizer's band: q = min(floor(magnitude * multiplier
    // + roundingOffset), 8191), negated where negative[i]; returns whether
    // any value is non-zero.
    bool (*quantizeMagnitudes)(const double *magnitudes, const bool *negative, double multiplier,
                               double roundingOffset, int *quantized, int count);

    // The two phases of a symmetric FIR of 4 pairs + 1 taps with every
    // second output kept (the half-band decimator): for j < count, summed
    // in this order (i rising),
    //   out[j] = taps[2 pairs] even[j + pairs] + sum_{i < pairs}
    //            (taps[2i] (even[j + i] + even[j + 2 pairs - i]) +
    //             taps[2i + 1] (odd[j + i] + odd[j + 2 pairs - 1 - i])).
    void (*halfBandPhases)(const double *taps, const double *even, const double *odd, int pairs,
                           int count, double *out);
    // A window applied to five blocks of count samples and the blocks
    // summed: out[q] = sum_{j < 5} samples[q + j count] window[q + j count],
    // the products added from j = 0 on (the QMF analysis's fold).
    void (*foldWindow5)(const double *window, const double *samples, int count, double *out);
    // Gathered pairs rotated: with f = x[index[a]] and s = x[index[a] - 1],
    // outRe[a] = f cr[a] - s ci[a] and outIm[a] = f ci[a] + s cr[a], for
    // a < count (index[a] >= 1).
    void (*rotateGathered)(const double *x, const int32_t *index, const double *cr,
                           const double *ci, double *outRe, double *outIm, int count);
    // Each point combined with its mirror: with Z(k) = zr[k] + i zi[k] and
    // B = conj Z(count - 1 - k), re[k] + i im[k] = (pr + i pi)[k] Z(k) +
    // (qr + i qi)[k] B, the four products of each part summed in the order
    // pr, pi, qr, qi.
    void (*combineMirrored)(const double *zr, const double *zi, const double *pr,
                            const double *pi, const double *qr, const double *qi, double *re,
                            double *im, int count);
    // Per column k < count of the rows 0..rows (row l at re + l stride and
    // im + l stride; row 0 serves only as the row before row 1): with z_l =
    // re_l[k] + i im_l[k], summed over l from 1 to rows in that order,
    // power[k] = sum (re_l^2 + im_l^2) and the lag-one correlation
    // sum z_l conj(z_{l-1}): crossRe[k] = sum (re_l re_{l-1} + im_l im_{l-1}),
    // crossIm[k] = sum (im_l re_{l-1} - re_l im_{l-1}).
    void (*slotCorrelations)(const double *re, const double *im, int stride, int rows,
                             int count, double *power, double *crossRe, double *crossIm);
    // Per column k < count of the rows 0..rows-1 of a pair of channels (row
    // l of each array at + l stride), summed over l in that order: pair[k]
    // = sum 0.5 (lr^2 + li^2 + rr^2 + ri^2), the pair's mean energy, and
    // sum[k] = sum (mr^2 + mi^2) for the plain downmix m = 0.5 (l + r).
    void (*pairDownmixEnergies)(const double *lre, const double *lim, const double *rre,
                                const double *rim, int stride, int rows, int count, double *pair,
                                double *sum);
};

// The table in use: the fastest variant this processor supports, chosen on
// the first call (thread-safe) and the same for the life of the process.
const DspKernels &dspKernels();

// Every variant this build holds and this processor runs, the portable one
// first; writes at most capacity tables and returns how many it wrote. For
// tests and benchmarks that compare variants.
int dspAvailableVariants(DspKernels *out, int capacity);
