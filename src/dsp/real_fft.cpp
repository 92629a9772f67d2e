// The real FFT as a thin layer over the kernel table: the samples are
// packed into n/2 complex points in bit-reversed order, transformed by the
// shared pass sequence (dsp/fft_passes.h) and split into the real signal's
// bins by the table's split kernel. The inverse merges the bins back into
// the packed points, written straight to their bit-reversed places, and
// runs the same forward passes on their conjugate.
#include "dsp/real_fft.h"

#include <cstdlib>
#include <cstring>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_passes.h"

struct RealFft {
    int length;           // n real samples
    int half;             // m = n/2 complex points
    int log2Half;         // log2(m)
    int *reversed;        // m: bit reversal of the index over log2(m) bits
    double *passTwiddles; // the twiddles of the passes over m points
    double *splitCosSin;  // 2m: cos(2 pi k / n) for k < m, then the sines
    double *split;        // n: the split's output, Re X[k] then Im X[k]
    double *workRe;       // m: the inverse's packed points
    double *workIm;
};

namespace {

bool buildTables(RealFft *fft) {
    const int m = fft->half;
    const size_t passCount = fftPassTwiddleCount(fft->log2Half);
    fft->reversed = static_cast<int *>(std::malloc(sizeof(int) * m));
    // One more double, so that no size asks for an empty block.
    fft->passTwiddles = static_cast<double *>(std::malloc(sizeof(double) * (passCount + 1)));
    fft->splitCosSin = static_cast<double *>(std::malloc(sizeof(double) * 2 * m));
    fft->split = static_cast<double *>(std::malloc(sizeof(double) * fft->length));
    fft->workRe = static_cast<double *>(std::malloc(sizeof(double) * m));
    fft->workIm = static_cast<double *>(std::malloc(sizeof(double) * m));
    if (!fft->reversed || !fft->passTwiddles || !fft->splitCosSin || !fft->split || !fft->workRe ||
        !fft->workIm)
        return false;
    for (int i = 0; i < m; i++) fft->reversed[i] = fftBitReverse(i, fft->log2Half);
    fftWritePassTwiddles(fft->passTwiddles, fft->log2Half);
    fftWriteCosSin(fft->splitCosSin, m, 0, 1, fft->length);
    return true;
}

// Forward passes over the m >= 2 packed points, in bit-reversed order
// already.
void passes(const RealFft *fft, double *re, double *im) {
    fftRunPasses(dspKernels(), re, im, fft->log2Half, fft->passTwiddles);
}

// The inverse of the split, giving conj(Z) in bit-reversed order in the
// work arrays, so that the forward passes compute m times the conjugated
// inverse transform: with E and O the transforms of the even and odd
// samples, E_k = (X_k + conj X_{m-k}) / 2, O_k = conj(W^k) (X_k -
// conj X_{m-k}) / 2 and Z_k = E_k + i O_k, W = exp(-2 pi i / n).
void mergeBins(RealFft *fft, const double *re, const double *im) {
    const int m = fft->half;
    const int *reversed = fft->reversed;
    double *zr = fft->workRe, *zi = fft->workIm;
    const double *cosines = fft->splitCosSin, *sines = fft->splitCosSin + m;
    zr[0] = 0.5 * (re[0] + re[m]);
    zi[0] = -0.5 * (re[0] - re[m]);
    for (int k = 1; k < m - k; k++) {
        const int j = m - k;
        const double er = 0.5 * (re[k] + re[j]), ei = 0.5 * (im[k] - im[j]);
        const double dr = 0.5 * (re[k] - re[j]), di = 0.5 * (im[k] + im[j]);
        const double wr = cosines[k], wi = -sines[k];
        const double orr = wr * dr + wi * di, oi = wr * di - wi * dr; // conj(W^k) D
        zr[reversed[k]] = er - oi;
        zi[reversed[k]] = -(ei + orr);
        zr[reversed[j]] = er + oi;
        zi[reversed[j]] = -(orr - ei);
    }
    // Z_{m/2} = conj(X_{m/2}), stored conjugated (m >= 2).
    zr[reversed[m / 2]] = re[m / 2];
    zi[reversed[m / 2]] = im[m / 2];
}

} // namespace

RealFft *realFftCreate(int log2Length) {
    if (log2Length < kRealFftMinLog || log2Length > kRealFftMaxLog) return nullptr;
    RealFft *fft = static_cast<RealFft *>(std::calloc(1, sizeof(RealFft)));
    if (fft == nullptr) return nullptr;
    fft->length = 1 << log2Length;
    fft->half = fft->length / 2;
    fft->log2Half = log2Length - 1;
    if (!buildTables(fft)) {
        realFftDestroy(fft);
        return nullptr;
    }
    return fft;
}

void realFftDestroy(RealFft *fft) {
    if (fft == nullptr) return;
    std::free(fft->reversed);
    std::free(fft->passTwiddles);
    std::free(fft->splitCosSin);
    std::free(fft->split);
    std::free(fft->workRe);
    std::free(fft->workIm);
    std::free(fft);
}

int realFftLength(const RealFft *fft) {
    return fft->length;
}

void realFftForward(RealFft *fft, const double *x, double *re, double *im) {
    const int m = fft->half;
    for (int i = 0; i < m; i++) {
        const int r = fft->reversed[i];
        re[r] = x[2 * i];
        im[r] = x[2 * i + 1];
    }
    passes(fft, re, im);
    dspKernels().fftRealSplit(re, im, fft->splitCosSin, fft->split, fft->length);
    const double z0r = re[0], z0i = im[0];
    std::memcpy(re + 1, fft->split + 1, sizeof(double) * (m - 1));
    std::memcpy(im + 1, fft->split + m + 1, sizeof(double) * (m - 1));
    re[0] = z0r + z0i;
    im[0] = 0.0;
    re[m] = z0r - z0i;
    im[m] = 0.0;
}

void realFftInverse(RealFft *fft, const double *re, const double *im, double *x) {
    mergeBins(fft, re, im);
    passes(fft, fft->workRe, fft->workIm);
    const double scale = 1.0 / fft->half; // a power of two: exact
    for (int i = 0; i < fft->half; i++) {
        x[2 * i] = scale * fft->workRe[i];
        x[2 * i + 1] = -scale * fft->workIm[i];
    }
}
