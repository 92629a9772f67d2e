// Forward and inverse MDCT of 2048 or 256 points through a quarter-size
// complex FFT with pre- and post-rotation.
#include <cmath>

#include "analysis/filter_bank.h"
#include "core/constants.h"

namespace {

constexpr int kMaxQuarter = kFrameLength / 4;

int log2Of(int n) {
    int log = 0;
    while ((1 << log) < n) log++;
    return log;
}

// Rotation by 2*pi*(k + 1/8)/N for k = 0, 1, ..., advanced by the
// angle-addition recurrence instead of a sine and cosine per line.
struct Twiddle {
    double stepCos, stepSin;
    double startCos, startSin;
    double c, s;

    explicit Twiddle(int N) {
        const double theta = kTwoPi / N;
        stepCos = std::cos(theta);
        stepSin = std::sin(theta);
        startCos = std::cos(theta / 8);
        startSin = std::sin(theta / 8);
        restart();
    }
    void restart() {
        c = startCos;
        s = startSin;
    }
    void advance() {
        const double nc = c * stepCos - s * stepSin;
        s = s * stepCos + c * stepSin;
        c = nc;
    }
};

} // namespace

void mdct(FftTables *tables, double *z, int N) {
    const int N2 = N / 2;
    const int N4 = N / 4;
    const int N8 = N / 8;
    double re[kMaxQuarter];
    double im[kMaxQuarter];
    Twiddle tw(N);

    for (int k = 0; k < N4; k++) {
        double a, b;
        if (k < N8) {
            a = z[3 * N4 - 1 - 2 * k] + z[3 * N4 + 2 * k];
            b = z[N4 + 2 * k] - z[N4 - 1 - 2 * k];
        } else {
            a = z[3 * N4 - 1 - 2 * k] - z[2 * k - N4];
            b = z[N4 + 2 * k] + z[5 * N4 - 1 - 2 * k];
        }
        re[k] = a * tw.c + b * tw.s;
        im[k] = b * tw.c - a * tw.s;
        tw.advance();
    }

    fft(tables, re, im, log2Of(N4));

    tw.restart();
    for (int k = 0; k < N4; k++) {
        const double P = 2.0 * (re[k] * tw.c + im[k] * tw.s);
        const double Q = 2.0 * (im[k] * tw.c - re[k] * tw.s);
        z[2 * k] = -P;
        z[N2 - 1 - 2 * k] = Q;
        z[N2 + 2 * k] = -Q;
        z[N - 1 - 2 * k] = P;
        tw.advance();
    }
}

void imdct(FftTables *tables, double *z, int N) {
    const int N2 = N / 2;
    const int N4 = N / 4;
    const int N8 = N / 8;
    double re[kMaxQuarter];
    double im[kMaxQuarter];
    Twiddle tw(N);

    for (int k = 0; k < N4; k++) {
        const double a = -z[2 * k];
        const double b = z[N2 - 1 - 2 * k];
        re[k] = a * tw.c - b * tw.s;
        im[k] = b * tw.c + a * tw.s;
        tw.advance();
    }

    ffti(tables, re, im, log2Of(N4));

    const double f = 2.0 / N;
    tw.restart();
    for (int k = 0; k < N4; k++) {
        const double U = f * (re[k] * tw.c - im[k] * tw.s);
        const double V = f * (im[k] * tw.c + re[k] * tw.s);
        z[3 * N4 - 1 - 2 * k] = U;
        if (k < N8) {
            z[3 * N4 + 2 * k] = U;
            z[N4 + 2 * k] = V;
            z[N4 - 1 - 2 * k] = -V;
        } else {
            z[2 * k - N4] = -U;
            z[N4 + 2 * k] = V;
            z[5 * N4 - 1 - 2 * k] = V;
        }
        tw.advance();
    }
}
