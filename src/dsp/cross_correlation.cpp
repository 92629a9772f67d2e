// The correlation is the inverse transform of conj(A) * B: with both
// signals zero-padded to the transform length n, the circular correlation
// equals the linear one wherever j + m stays below n for every j of a.
#include "dsp/cross_correlation.h"

#include <cstdlib>
#include <cstring>

#include "dsp/dsp_kernels.h"
#include "dsp/real_fft.h"

struct CrossCorrelator {
    RealFft *fft;
    int length;
    double *padded;    // n: a signal zero-padded, then the correlation
    double *re0, *im0; // n/2 + 1: spectrum of a
    double *re1, *im1; // n/2 + 1: spectrum of b, then the product
};

namespace {

double *doubles(int count) {
    return static_cast<double *>(std::malloc(sizeof(double) * count));
}

void transformPadded(CrossCorrelator *c, const double *x, int count, double *re, double *im) {
    if (count > 0) std::memcpy(c->padded, x, sizeof(double) * count);
    std::memset(c->padded + count, 0, sizeof(double) * (c->length - count));
    realFftForward(c->fft, c->padded, re, im);
}

} // namespace

CrossCorrelator *crossCorrelatorCreate(int log2Length) {
    CrossCorrelator *c = static_cast<CrossCorrelator *>(std::calloc(1, sizeof(CrossCorrelator)));
    if (c == nullptr) return nullptr;
    c->fft = realFftCreate(log2Length);
    if (c->fft != nullptr) {
        c->length = realFftLength(c->fft);
        const int bins = c->length / 2 + 1;
        c->padded = doubles(c->length);
        c->re0 = doubles(bins);
        c->im0 = doubles(bins);
        c->re1 = doubles(bins);
        c->im1 = doubles(bins);
    }
    if (!c->fft || !c->padded || !c->re0 || !c->im0 || !c->re1 || !c->im1) {
        crossCorrelatorDestroy(c);
        return nullptr;
    }
    return c;
}

void crossCorrelatorDestroy(CrossCorrelator *c) {
    if (c == nullptr) return;
    realFftDestroy(c->fft);
    std::free(c->padded);
    std::free(c->re0);
    std::free(c->im0);
    std::free(c->re1);
    std::free(c->im1);
    std::free(c);
}

int crossCorrelatorLength(const CrossCorrelator *c) {
    return c->length;
}

bool crossCorrelate(CrossCorrelator *c, const double *a, int aLength, const double *b, int bLength,
                    double *r, int count) {
    if (aLength < 0 || bLength < 0 || count < 0 || bLength > c->length ||
        aLength + count - 1 > c->length)
        return false;
    if (count == 0) return true;
    transformPadded(c, a, aLength, c->re0, c->im0);
    transformPadded(c, b, bLength, c->re1, c->im1);
    // B becomes conj(A) B, bin by bin, through the kernel table.
    dspKernels().complexMultiplyConjugate(c->re1, c->im1, c->re0, c->im0, c->length / 2 + 1);
    realFftInverse(c->fft, c->re1, c->im1, c->padded);
    std::memcpy(r, c->padded, sizeof(double) * count);
    return true;
}
