// Iterative radix-2 complex FFT on split real/imaginary arrays, and the
// real-input split and merge around it.
#include "dsp/real_fft.h"

#include <cmath>
#include <cstdlib>
#include <utility>

struct RealFft {
    int length;       // n real samples
    int half;         // m = n/2 complex points
    int *reversed;    // m: bit reversal of the index over log2(m) bits
    double *stageCos; // m: stage of span s at [s, 2s): cos(pi k / s)
    double *stageSin; //    and -sin(pi k / s), k < s
    double *splitCos; // m/2 + 1: cos(2 pi k / n)
    double *splitSin; //          -sin(2 pi k / n)
};

namespace {

const double kPi = 3.14159265358979323846;

bool buildTables(RealFft *fft, int log2Half) {
    const int m = fft->half;
    fft->reversed = static_cast<int *>(std::malloc(sizeof(int) * m));
    fft->stageCos = static_cast<double *>(std::malloc(sizeof(double) * m));
    fft->stageSin = static_cast<double *>(std::malloc(sizeof(double) * m));
    fft->splitCos = static_cast<double *>(std::malloc(sizeof(double) * (m / 2 + 1)));
    fft->splitSin = static_cast<double *>(std::malloc(sizeof(double) * (m / 2 + 1)));
    if (!fft->reversed || !fft->stageCos || !fft->stageSin || !fft->splitCos || !fft->splitSin)
        return false;
    for (int i = 0; i < m; i++) {
        int r = 0;
        for (int b = 0; b < log2Half; b++) r |= ((i >> b) & 1) << (log2Half - 1 - b);
        fft->reversed[i] = r;
    }
    fft->stageCos[0] = 1.0; // unused slot
    fft->stageSin[0] = 0.0;
    for (int span = 1; span < m; span *= 2)
        for (int k = 0; k < span; k++) {
            fft->stageCos[span + k] = std::cos(kPi * k / span);
            fft->stageSin[span + k] = -std::sin(kPi * k / span);
        }
    for (int k = 0; k <= m / 2; k++) {
        fft->splitCos[k] = std::cos(2.0 * kPi * k / fft->length);
        fft->splitSin[k] = -std::sin(2.0 * kPi * k / fft->length);
    }
    return true;
}

// The first two stages at once, on groups of four points in bit-reversed
// order: their twiddles are 1 and -i, so they need no multiplication.
void firstStages(int m, double *re, double *im) {
    for (int g = 0; g < m; g += 4) {
        double *r = re + g, *i = im + g;
        const double b0r = r[0] + r[1], b0i = i[0] + i[1];
        const double b1r = r[0] - r[1], b1i = i[0] - i[1];
        const double b2r = r[2] + r[3], b2i = i[2] + i[3];
        const double b3r = r[2] - r[3], b3i = i[2] - i[3];
        r[0] = b0r + b2r;
        i[0] = b0i + b2i;
        r[2] = b0r - b2r;
        i[2] = b0i - b2i;
        r[1] = b1r + b3i; // b1 + (-i) b3
        i[1] = b1i - b3r;
        r[3] = b1r - b3i;
        i[3] = b1i + b3r;
    }
}

// One run of a stage: a_k + w_k b_k and a_k - w_k b_k for k < span. The
// four runs never overlap, which lets the compiler process several k at
// once.
void butterflyRun(double *__restrict ar, double *__restrict ai, double *__restrict br,
                  double *__restrict bi, const double *__restrict wr, const double *__restrict wi,
                  int span) {
    for (int k = 0; k < span; k++) {
        const double tr = br[k] * wr[k] - bi[k] * wi[k];
        const double ti = br[k] * wi[k] + bi[k] * wr[k];
        br[k] = ar[k] - tr;
        bi[k] = ai[k] - ti;
        ar[k] += tr;
        ai[k] += ti;
    }
}

// Two stages at once, of spans `span` and 2 span, on the runs starting at
// x0 (each `span` points, four in a row): the first stage combines runs 0
// with 1 and 2 with 3 by w1 = exp(-i pi k / span), the second 0 with 2 by
// w2 = exp(-i pi k / (2 span)) and 1 with 3 by -i w2.
void butterflyPair(double *__restrict r0, double *__restrict i0, double *__restrict r1,
                   double *__restrict i1, double *__restrict r2, double *__restrict i2,
                   double *__restrict r3, double *__restrict i3, const double *__restrict w1r,
                   const double *__restrict w1i, const double *__restrict w2r,
                   const double *__restrict w2i, int span) {
    for (int k = 0; k < span; k++) {
        const double t1r = r1[k] * w1r[k] - i1[k] * w1i[k];
        const double t1i = r1[k] * w1i[k] + i1[k] * w1r[k];
        const double t3r = r3[k] * w1r[k] - i3[k] * w1i[k];
        const double t3i = r3[k] * w1i[k] + i3[k] * w1r[k];
        const double b0r = r0[k] + t1r, b0i = i0[k] + t1i;
        const double b1r = r0[k] - t1r, b1i = i0[k] - t1i;
        const double b2r = r2[k] + t3r, b2i = i2[k] + t3i;
        const double b3r = r2[k] - t3r, b3i = i2[k] - t3i;
        const double u2r = b2r * w2r[k] - b2i * w2i[k], u2i = b2r * w2i[k] + b2i * w2r[k];
        const double u3r = b3r * w2r[k] - b3i * w2i[k], u3i = b3r * w2i[k] + b3i * w2r[k];
        r0[k] = b0r + u2r;
        i0[k] = b0i + u2i;
        r2[k] = b0r - u2r;
        i2[k] = b0i - u2i;
        r1[k] = b1r + u3i; // b1 + (-i) u3
        i1[k] = b1i - u3r;
        r3[k] = b1r - u3i;
        i3[k] = b1i + u3r;
    }
}

// In-place forward transform of m points already in bit-reversed order:
// the stages two by two, the last one alone when their count is odd.
void butterflies(const RealFft *fft, double *re, double *im) {
    const int m = fft->half;
    int span = 1;
    if (m >= 4) {
        firstStages(m, re, im);
        span = 4;
    }
    for (; 4 * span <= m; span *= 4) {
        const double *w1r = fft->stageCos + span, *w1i = fft->stageSin + span;
        const double *w2r = fft->stageCos + 2 * span, *w2i = fft->stageSin + 2 * span;
        for (int start = 0; start < m; start += 4 * span) {
            double *r = re + start, *i = im + start;
            butterflyPair(r, i, r + span, i + span, r + 2 * span, i + 2 * span, r + 3 * span,
                          i + 3 * span, w1r, w1i, w2r, w2i, span);
        }
    }
    for (; span < m; span *= 2) {
        const double *wr = fft->stageCos + span;
        const double *wi = fft->stageSin + span;
        for (int start = 0; start < m; start += 2 * span)
            butterflyRun(re + start, im + start, re + start + span, im + start + span, wr, wi,
                         span);
    }
}

// Turns the transform Z of the packed samples (even + i odd) into the first
// m + 1 bins X of the real signal: with E and O the transforms of the even
// and odd samples, Z_k = E_k + i O_k, X_k = E_k + W^k O_k and
// X_{m-k} = conj(E_k - W^k O_k), W = exp(-2 pi i / n).
void splitBins(const RealFft *fft, double *re, double *im) {
    const int m = fft->half;
    const double z0r = re[0], z0i = im[0];
    re[0] = z0r + z0i;
    im[0] = 0.0;
    re[m] = z0r - z0i;
    im[m] = 0.0;
    for (int k = 1; k < m - k; k++) {
        const int j = m - k;
        const double er = 0.5 * (re[k] + re[j]), ei = 0.5 * (im[k] - im[j]);
        const double orr = 0.5 * (im[k] + im[j]), oi = -0.5 * (re[k] - re[j]);
        const double wr = fft->splitCos[k], wi = fft->splitSin[k];
        const double br = wr * orr - wi * oi, bi = wr * oi + wi * orr;
        re[k] = er + br;
        im[k] = ei + bi;
        re[j] = er - br;
        im[j] = bi - ei;
    }
    im[m / 2] = -im[m / 2]; // X_{m/2} = conj(Z_{m/2})
}

// The inverse of splitBins, giving conj(Z) so that the forward butterflies
// compute m times the conjugated inverse transform.
void mergeBins(const RealFft *fft, double *re, double *im) {
    const int m = fft->half;
    const double e0 = 0.5 * (re[0] + re[m]), o0 = 0.5 * (re[0] - re[m]);
    re[0] = e0;
    im[0] = -o0;
    for (int k = 1; k < m - k; k++) {
        const int j = m - k;
        const double er = 0.5 * (re[k] + re[j]), ei = 0.5 * (im[k] - im[j]);
        const double dr = 0.5 * (re[k] - re[j]), di = 0.5 * (im[k] + im[j]);
        const double wr = fft->splitCos[k], wi = fft->splitSin[k];
        const double orr = wr * dr + wi * di, oi = wr * di - wi * dr; // conj(W^k) D
        re[k] = er - oi;
        im[k] = -(ei + orr);
        re[j] = er + oi;
        im[j] = -(orr - ei);
    }
    // Z_{m/2} = conj(X_{m/2}), stored conjugated.
}

void reorder(const RealFft *fft, double *re, double *im) {
    for (int i = 0; i < fft->half; i++) {
        const int r = fft->reversed[i];
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
}

} // namespace

RealFft *realFftCreate(int log2Length) {
    if (log2Length < kRealFftMinLog || log2Length > kRealFftMaxLog) return nullptr;
    RealFft *fft = static_cast<RealFft *>(std::calloc(1, sizeof(RealFft)));
    if (fft == nullptr) return nullptr;
    fft->length = 1 << log2Length;
    fft->half = fft->length / 2;
    if (!buildTables(fft, log2Length - 1)) {
        realFftDestroy(fft);
        return nullptr;
    }
    return fft;
}

void realFftDestroy(RealFft *fft) {
    if (fft == nullptr) return;
    std::free(fft->reversed);
    std::free(fft->stageCos);
    std::free(fft->stageSin);
    std::free(fft->splitCos);
    std::free(fft->splitSin);
    std::free(fft);
}

int realFftLength(const RealFft *fft) {
    return fft->length;
}

void realFftForward(const RealFft *fft, const double *x, double *re, double *im) {
    for (int i = 0; i < fft->half; i++) {
        const int r = fft->reversed[i];
        re[r] = x[2 * i];
        im[r] = x[2 * i + 1];
    }
    butterflies(fft, re, im);
    splitBins(fft, re, im);
}

void realFftInverse(const RealFft *fft, double *re, double *im, double *x) {
    mergeBins(fft, re, im);
    reorder(fft, re, im);
    butterflies(fft, re, im);
    const double scale = 1.0 / fft->half; // a power of two: exact
    for (int i = 0; i < fft->half; i++) {
        x[2 * i] = scale * re[i];
        x[2 * i + 1] = -scale * im[i];
    }
}
