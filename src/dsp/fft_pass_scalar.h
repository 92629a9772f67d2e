// Scalar radix-4 FFT pass and complex products, shared by every variant of
// the kernel table: the portable variant uses them throughout, the vector
// variants for the passes and tails narrower than a vector. Each does its
// arithmetic in the same order as the vector code, so every variant gives
// the same bits. The arrays of one call never overlap (__restrict).
#pragma once

namespace dsp_scalar {

// Butterfly of four points already multiplied by their twiddles.
inline void radix4Butterfly(double *__restrict re, double *__restrict im, int i0, int m, double r1, double i1,
                            double r2, double i2, double r3, double i3) {
    const double r0 = re[i0], q0 = im[i0];
    const double sr = r0 + r1, si = q0 + i1; // first pair's sum
    const double dr = r0 - r1, di = q0 - i1; // first pair's difference
    const double tr = r2 + r3, ti = i2 + i3; // second pair's sum
    const double ur = r2 - r3, ui = i2 - i3; // second pair's difference
    re[i0] = sr + tr;
    im[i0] = si + ti;
    re[i0 + 2 * m] = sr - tr;
    im[i0 + 2 * m] = si - ti;
    re[i0 + m] = dr + ui;
    im[i0 + m] = di - ur;
    re[i0 + 3 * m] = dr - ui;
    im[i0 + 3 * m] = di + ur;
}

// 2-point DFTs of the pairs from gBegin on; their only twiddle is 1.
inline void radix2Pass(double *__restrict re, double *__restrict im, int n, int gBegin) {
    for (int g = gBegin; g < n; g += 2) {
        const double a = re[g + 1], b = im[g + 1];
        re[g + 1] = re[g] - a;
        im[g + 1] = im[g] - b;
        re[g] += a;
        im[g] += b;
    }
}

// The pass over positions j in [jBegin, m) of every group (for m = 1: over
// the groups from jBegin on).
inline void radix4Pass(double *__restrict re, double *__restrict im, int n, int m,
                       const double *__restrict twiddles, int jBegin) {
    if (m == 1) {
        for (int b = 4 * jBegin; b < n; b += 4)
            radix4Butterfly(re, im, b, 1, re[b + 1], im[b + 1], re[b + 2], im[b + 2], re[b + 3],
                            im[b + 3]);
        return;
    }
    const double *w1r = twiddles, *w1i = twiddles + m;
    const double *w2r = twiddles + 2 * m, *w2i = twiddles + 3 * m;
    const double *w3r = twiddles + 4 * m, *w3i = twiddles + 5 * m;
    for (int b = 0; b < n; b += 4 * m) {
        for (int j = jBegin; j < m; j++) {
            const int i1 = b + m + j, i2 = b + 2 * m + j, i3 = b + 3 * m + j;
            // The second block of the group takes w^2j, the third w^j: the
            // blocks hold the even and odd halves in bit-reversed order.
            const double r1 = re[i1] * w2r[j] - im[i1] * w2i[j];
            const double q1 = re[i1] * w2i[j] + im[i1] * w2r[j];
            const double r2 = re[i2] * w1r[j] - im[i2] * w1i[j];
            const double q2 = re[i2] * w1i[j] + im[i2] * w1r[j];
            const double r3 = re[i3] * w3r[j] - im[i3] * w3i[j];
            const double q3 = re[i3] * w3i[j] + im[i3] * w3r[j];
            radix4Butterfly(re, im, b + j, m, r1, q1, r2, q2, r3, q3);
        }
    }
}

inline void complexMultiply(double *__restrict re, double *__restrict im,
                            const double *__restrict wr, const double *__restrict wi, int begin,
                            int count) {
    for (int k = begin; k < count; k++) {
        const double a = re[k], b = im[k];
        re[k] = a * wr[k] - b * wi[k];
        im[k] = a * wi[k] + b * wr[k];
    }
}

inline void complexMultiplyConjugate(double *__restrict re, double *__restrict im,
                                     const double *__restrict wr, const double *__restrict wi,
                                     int begin, int count) {
    for (int k = begin; k < count; k++) {
        const double a = re[k], b = im[k];
        re[k] = a * wr[k] + b * wi[k];
        im[k] = b * wr[k] - a * wi[k];
    }
}

// Lines [kBegin, n/2) of the real FFT's split (see fftRealSplit in
// dsp_kernels.h).
inline void realSplit(const double *__restrict zr, const double *__restrict zi,
                      const double *__restrict cosSin, double *__restrict x, int n, int kBegin) {
    const int half = n / 2;
    const double *c = cosSin, *s = cosSin + half;
    for (int k = kBegin; k < half; k++) {
        const int mirror = half - k;
        const double er = 0.5 * (zr[k] + zr[mirror]);
        const double ei = 0.5 * (zi[k] - zi[mirror]);
        const double oddR = 0.5 * (zi[k] + zi[mirror]);
        const double oddI = 0.5 * (zr[mirror] - zr[k]);
        x[k] = er + c[k] * oddR + s[k] * oddI;
        x[half + k] = ei + c[k] * oddI - s[k] * oddR;
    }
}

} // namespace dsp_scalar
