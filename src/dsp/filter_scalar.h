// Scalar filter bank kernels, shared by every variant of the kernel table:
// the portable variant uses them throughout, the vector variants for the
// outputs past their last whole vector. The vector variants run several
// outputs at once and give each output the same operations in the same
// order as these loops, so every variant gives the same bits.
#pragma once

#include <cstdint>

namespace dsp_scalar {

// Width outputs of the symmetric two-phase filter from j on, their sums
// kept apart so that several run at once.
template <int Width>
inline void halfBandOutputs(const double *taps, const double *even, const double *odd, int pairs,
                            int j, double *out) {
    double sum[Width];
    for (int b = 0; b < Width; b++) sum[b] = taps[2 * pairs] * even[j + b + pairs];
    for (int i = 0; i < pairs; i++) {
        const double evenTap = taps[2 * i], oddTap = taps[2 * i + 1];
        for (int b = 0; b < Width; b++)
            sum[b] += evenTap * (even[j + b + i] + even[j + b + 2 * pairs - i]) +
                      oddTap * (odd[j + b + i] + odd[j + b + 2 * pairs - 1 - i]);
    }
    for (int b = 0; b < Width; b++) out[j + b] = sum[b];
}

// Outputs from..count-1 of the symmetric two-phase filter (see
// DspKernels::halfBandPhases): eight at a time, as one output's sum alone
// waits for each addition (one sum at a time took 2.4 times as long).
inline void halfBandPhases(const double *taps, const double *even, const double *odd, int pairs,
                           int from, int count, double *out) {
    int j = from;
    for (; j + 8 <= count; j += 8) halfBandOutputs<8>(taps, even, odd, pairs, j, out);
    for (; j < count; j++) halfBandOutputs<1>(taps, even, odd, pairs, j, out);
}

// Taps from..count-1 of the five-block window fold (see DspKernels::foldWindow5).
inline void foldWindow5(const double *window, const double *samples, int from, int count,
                        double *out) {
    const int b = count;
    for (int q = from; q < count; q++)
        out[q] = samples[q] * window[q] + samples[q + b] * window[q + b] +
                 samples[q + 2 * b] * window[q + 2 * b] + samples[q + 3 * b] * window[q + 3 * b] +
                 samples[q + 4 * b] * window[q + 4 * b];
}

// Points from..count-1 of the gathered rotation (see DspKernels::rotateGathered).
inline void rotateGathered(const double *x, const int32_t *index, const double *cr,
                           const double *ci, double *outRe, double *outIm, int from, int count) {
    for (int a = from; a < count; a++) {
        const double first = x[index[a]], second = x[index[a] - 1];
        outRe[a] = first * cr[a] - second * ci[a];
        outIm[a] = first * ci[a] + second * cr[a];
    }
}

// Bands from..count-1 of the mirrored combination (see
// DspKernels::combineMirrored).
inline void combineMirrored(const double *zr, const double *zi, const double *pr,
                            const double *pi, const double *qr, const double *qi, double *re,
                            double *im, int from, int count) {
    for (int k = from; k < count; k++) {
        const double ar = zr[k], ai = zi[k];                          // Z(k)
        const double br = zr[count - 1 - k], bi = -zi[count - 1 - k]; // conj Z(count-1-k)
        re[k] = pr[k] * ar - pi[k] * ai + qr[k] * br - qi[k] * bi;
        im[k] = pr[k] * ai + pi[k] * ar + qr[k] * bi + qi[k] * br;
    }
}

// Columns from..count-1 of the slot correlations (see
// DspKernels::slotCorrelations).
inline void slotCorrelations(const double *re, const double *im, int stride, int rows, int from,
                             int count, double *power, double *crossRe, double *crossIm) {
    for (int k = from; k < count; k++) {
        double sum = 0.0, cr = 0.0, ci = 0.0;
        for (int l = 1; l <= rows; l++) {
            const double r = re[l * stride + k], i = im[l * stride + k];
            const double pr = re[(l - 1) * stride + k], pi = im[(l - 1) * stride + k];
            sum += r * r + i * i;
            cr += r * pr + i * pi;
            ci += i * pr - r * pi;
        }
        power[k] = sum;
        crossRe[k] = cr;
        crossIm[k] = ci;
    }
}

// Columns from..count-1 of the pair's downmix energies (see
// DspKernels::pairDownmixEnergies).
inline void pairDownmixEnergies(const double *lre, const double *lim, const double *rre,
                                const double *rim, int stride, int rows, int from, int count,
                                double *pair, double *sum) {
    for (int k = from; k < count; k++) {
        double p = 0.0, s = 0.0;
        for (int l = 0; l < rows; l++) {
            const int at = l * stride + k;
            const double lr = lre[at], li = lim[at], rr = rre[at], ri = rim[at];
            p += 0.5 * (lr * lr + li * li + rr * rr + ri * ri);
            const double mr = 0.5 * (lr + rr), mi = 0.5 * (li + ri);
            s += mr * mr + mi * mi;
        }
        pair[k] = p;
        sum[k] = s;
    }
}

} // namespace dsp_scalar
