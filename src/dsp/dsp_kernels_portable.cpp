// The portable variant of the kernel table: plain C++ that every compiler
// and processor runs, and the reference the vector variants are tested
// against.
#include "dsp/dsp_kernels_portable.h"

#include "dsp/fft_pass_scalar.h"
#include "dsp/filter_scalar.h"
#include "dsp/quantize_scalar.h"

namespace {

// Adapts the shared scalar loops to the signatures of the kernel table, one thin wrapper per slot.
// Each loop takes a start position, and the wrappers here pass the very beginning, so the scalar
// code covers the whole range. The Highway kernels call the same loops from where their last whole
// vector ended, so a change to a scalar loop alters this reference and the vector tails together.
void fftRadix2Pass(double *re, double *im, int n) { dsp_scalar::radix2Pass(re, im, n, 0); }

void fftRadix4Pass(double *re, double *im, int n, int m, const double *twiddles) {
    dsp_scalar::radix4Pass(re, im, n, m, twiddles, 0);
}

void fftRealSplit(const double *zr, const double *zi, const double *cosSin, double *x, int n) {
    dsp_scalar::realSplit(zr, zi, cosSin, x, n, 1);
}

void complexMultiply(double *re, double *im, const double *wr, const double *wi, int count) {
    dsp_scalar::complexMultiply(re, im, wr, wi, 0, count);
}

void complexMultiplyConjugate(double *re, double *im, const double *wr, const double *wi,
                              int count) {
    dsp_scalar::complexMultiplyConjugate(re, im, wr, wi, 0, count);
}

// The magnitudes stay scaled afterwards, so a second call on the same array applies its factor on
// top of the first.
double scaleAndQuantize(double *magnitudes, double factor, const double *quantAdjust,
                        int *quantized, int count) {
    return dsp_scalar::scaleAndQuantize(magnitudes, factor, quantAdjust, quantized, 0, count);
}

void threeQuarterPower(const double *x, double *out, int count) {
    dsp_scalar::threeQuarterPower(x, out, 0, count);
}

bool quantizeMagnitudes(const double *magnitudes, const bool *negative, double multiplier,
                        double roundingOffset, int *quantized, int count) {
    return dsp_scalar::quantizeMagnitudes(magnitudes, negative, multiplier, roundingOffset,
                                          quantized, 0, count);
}

// Reads count + 2 pairs values of even and one fewer of odd: 8 and 7 for pairs = 2, count = 4.
void halfBandPhases(const double *taps, const double *even, const double *odd, int pairs,
                    int count, double *out) {
    dsp_scalar::halfBandPhases(taps, even, odd, pairs, 0, count, out);
}

void foldWindow5(const double *window, const double *samples, int count, double *out) {
    dsp_scalar::foldWindow5(window, samples, 0, count, out);
}

void rotateGathered(const double *x, const int32_t *index, const double *cr, const double *ci,
                    double *outRe, double *outIm, int count) {
    dsp_scalar::rotateGathered(x, index, cr, ci, outRe, outIm, 0, count);
}

void combineMirrored(const double *zr, const double *zi, const double *pr, const double *pi,
                     const double *qr, const double *qi, double *re, double *im, int count) {
    // The count also fixes the mirror, count - 1 - k, so a band range cannot be split by passing a
    // smaller count.
    dsp_scalar::combineMirrored(zr, zi, pr, pi, qr, qi, re, im, 0, count);
}

// Reads rows + 1 rows: with rows = 2, row 0 enters the first cross product but not the power.
void slotCorrelations(const double *re, const double *im, int stride, int rows, int count,
                      double *power, double *crossRe, double *crossIm) {
    dsp_scalar::slotCorrelations(re, im, stride, rows, 0, count, power, crossRe, crossIm);
}

void pairDownmixEnergies(const double *lre, const double *lim, const double *rre, const double *rim,
                         int stride, int rows, int count, double *pair, double *sum) {
    dsp_scalar::pairDownmixEnergies(lre, lim, rre, rim, stride, rows, 0, count, pair, sum);
}

} // namespace

DspKernels portableDspKernels() {
    // Value-initialisation makes a slot forgotten below a null pointer, which still compiles and
    // fails only when called.
    DspKernels kernels{};
    kernels.name = "portable";
    kernels.fftRadix2Pass = fftRadix2Pass;
    kernels.fftRadix4Pass = fftRadix4Pass;
    kernels.fftRealSplit = fftRealSplit;
    kernels.complexMultiply = complexMultiply;
    kernels.complexMultiplyConjugate = complexMultiplyConjugate;
    kernels.scaleAndQuantize = scaleAndQuantize;
    kernels.threeQuarterPower = threeQuarterPower;
    kernels.quantizeMagnitudes = quantizeMagnitudes;
    kernels.halfBandPhases = halfBandPhases;
    kernels.foldWindow5 = foldWindow5;
    kernels.rotateGathered = rotateGathered;
    kernels.combineMirrored = combineMirrored;
    kernels.slotCorrelations = slotCorrelations;
    kernels.pairDownmixEnergies = pairDownmixEnergies;
    return kernels;
}
