// Forward and inverse MDCT of 2048 or 256 points through a quarter-size
// complex FFT with pre- and post-rotation by exp(-+2 pi i (k + 1/8) / N),
// whose cosines and sines come from the FFT record's tables.
#include "analysis/filter_bank.h"
#include "core/constants.h"
#include "dsp/dsp_kernels.h"

namespace {

constexpr int kMaxQuarter = kFrameLength / 4;

int log2Of(int n) {
    int log = 0;
    while ((1 << log) < n) log++;
    return log;
}

// The rotation table of an MDCT of N points, or null when the record has
// none for that size.
const double *rotationTable(const FftTables *tables, int N) {
    const int logQuarter = log2Of(N / 4);
    if (N / 4 > kMaxQuarter || logQuarter < 1 || (1 << logQuarter) * 4 != N) return nullptr;
    return fftMdctTwiddles(tables, logQuarter);
}

} // namespace

void mdct(FftTables *tables, double *z, int N) {
    const double *rotation = rotationTable(tables, N);
    if (rotation == nullptr) return;
    const int N2 = N / 2;
    const int N4 = N / 4;
    const int N8 = N / 8;
    const double *c = rotation, *s = rotation + N4;
    double re[kMaxQuarter];
    double im[kMaxQuarter];

    for (int k = 0; k < N8; k++) {
        re[k] = z[3 * N4 - 1 - 2 * k] + z[3 * N4 + 2 * k];
        im[k] = z[N4 + 2 * k] - z[N4 - 1 - 2 * k];
    }
    for (int k = N8; k < N4; k++) {
        re[k] = z[3 * N4 - 1 - 2 * k] - z[2 * k - N4];
        im[k] = z[N4 + 2 * k] + z[5 * N4 - 1 - 2 * k];
    }

    const DspKernels &kernels = dspKernels();
    kernels.complexMultiplyConjugate(re, im, c, s, N4);
    fft(tables, re, im, log2Of(N4));
    kernels.complexMultiplyConjugate(re, im, c, s, N4);

    for (int k = 0; k < N4; k++) {
        const double P = 2.0 * re[k];
        const double Q = 2.0 * im[k];
        z[2 * k] = -P;
        z[N2 - 1 - 2 * k] = Q;
        z[N2 + 2 * k] = -Q;
        z[N - 1 - 2 * k] = P;
    }
}

void imdct(FftTables *tables, double *z, int N) {
    const double *rotation = rotationTable(tables, N);
    if (rotation == nullptr) return;
    const int N2 = N / 2;
    const int N4 = N / 4;
    const int N8 = N / 8;
    const double *c = rotation, *s = rotation + N4;
    double re[kMaxQuarter];
    double im[kMaxQuarter];

    for (int k = 0; k < N4; k++) {
        re[k] = -z[2 * k];
        im[k] = z[N2 - 1 - 2 * k];
    }

    const DspKernels &kernels = dspKernels();
    kernels.complexMultiply(re, im, c, s, N4);
    ffti(tables, re, im, log2Of(N4));
    kernels.complexMultiply(re, im, c, s, N4);

    const double f = 2.0 / N;
    for (int k = 0; k < N4; k++) {
        const double U = f * re[k];
        const double V = f * im[k];
        z[3 * N4 - 1 - 2 * k] = U;
        z[N4 + 2 * k] = V;
        if (k < N8) {
            z[3 * N4 + 2 * k] = U;
            z[N4 - 1 - 2 * k] = -V;
        } else {
            z[2 * k - N4] = -U;
            z[5 * N4 - 1 - 2 * k] = V;
        }
    }
}
