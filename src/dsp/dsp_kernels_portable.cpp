// The portable variant of the kernel table: plain C++ that every compiler
// and processor runs, and the reference the vector variants are tested
// against.
#include "dsp/dsp_kernels_portable.h"

#include "dsp/fft_pass_scalar.h"

namespace {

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

} // namespace

DspKernels portableDspKernels() {
    DspKernels kernels{};
    kernels.name = "portable";
    kernels.fftRadix2Pass = fftRadix2Pass;
    kernels.fftRadix4Pass = fftRadix4Pass;
    kernels.fftRealSplit = fftRealSplit;
    kernels.complexMultiply = complexMultiply;
    kernels.complexMultiplyConjugate = complexMultiplyConjugate;
    return kernels;
}
