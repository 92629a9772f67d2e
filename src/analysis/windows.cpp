// Window tables of the filter bank: rising halves of the sine and
// Kaiser-Bessel-derived windows.
#include <cmath>

#include "analysis/filter_bank.h"
#include "core/constants.h"
#include "core/portable_math.h"

namespace {

// Zeroth-order modified Bessel function of the first kind by its power
// series, summed until a term falls below 1e-41 of the running sum.
double besselI0(double x) {
    double sum = 1.0;
    double term = 1.0;
    for (int k = 1;; k++) {
        const double ratio = x / (2.0 * k);
        term *= ratio * ratio;
        sum += term;
        if (term < sum * 1e-41) break;
    }
    return sum;
}

} // namespace

void kbdWindow(double *table, int N, double alpha) {
    const int half = N / 2;
    if (half < 1 || half > kBlockLength) return; // no window of the filter bank
    const double piAlpha = kPi * alpha;
    const double denominator = besselI0(piAlpha);

    // Kernel values 0 .. N/2; their running sums, normalised by the sum of
    // all N/2 + 1 of them, make a window with w(n)^2 + w(N/2-1-n)^2 = 1.
    double kernel[kBlockLength + 1];
    double total = 0.0;
    for (int n = 0; n <= half; n++) {
        const double u = 4.0 * n / N - 1.0;
        kernel[n] = besselI0(piAlpha * std::sqrt(1.0 - u * u)) / denominator;
        total += kernel[n];
    }
    double running = 0.0;
    for (int n = 0; n < half; n++) {
        running += kernel[n];
        table[n] = std::sqrt(running / total);
    }
}

void sineWindow(double *table, int N) {
    const double step = kPi / N;
    for (int i = 0; i < N / 2; i++) table[i] = portableSin((i + 0.5) * step);
}
