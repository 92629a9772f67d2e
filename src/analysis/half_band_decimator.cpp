#include "analysis/half_band_decimator.h"

#include <cmath>
#include <cstring>

#include "core/constants.h"

namespace {

// Passband edge as a share of the input rate: just below the new Nyquist
// frequency (0.25), so that the core codes everything up to its top band
// while aliases stay below the window's stopband.
constexpr double kCutoff = 0.23;
// Kaiser window shape: about 90 dB of stopband attenuation.
constexpr double kKaiserBeta = 9.0;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace

void initHalfBandDecimator(HalfBandDecimator *d) {
    double total = 0.0;
    for (int n = 0; n < kHalfBandTaps; n++) {
        const double m = n - kHalfBandDelay;
        const double sinc = m == 0 ? 2.0 * kCutoff : std::sin(kTwoPi * kCutoff * m) / (kPi * m);
        const double r = m / kHalfBandDelay;
        const double window =
            besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kKaiserBeta);
        d->taps[n] = sinc * window;
        total += d->taps[n];
    }
    for (double &t : d->taps) t /= total; // unit gain at 0 Hz
    std::memset(d->history, 0, sizeof d->history);
}

void decimateHalfBand(HalfBandDecimator *d, const double *input, int count, double *output) {
    constexpr int kHistory = kHalfBandTaps - 1;
    // Output j is the filtered input around sample 2j - kHalfBandDelay,
    // summed tap by tap; outputs whose taps all lie in the block are summed
    // four at a time (independent chains, the same sums).
    auto sample = [&](int n) { return n < 0 ? d->history[kHistory + n] : input[n]; };
    int j = 0;
    for (; j < count / 2 && 2 * j < kHistory; j++) {
        double sum = 0.0;
        for (int k = 0; k < kHalfBandTaps; k++) sum += d->taps[k] * sample(2 * j - k);
        output[j] = sum;
    }
    constexpr int kOutputsAtOnce = 4;
    for (; j + kOutputsAtOnce <= count / 2; j += kOutputsAtOnce) {
        double sum[kOutputsAtOnce] = {};
        const double *newest = input + 2 * j;
        for (int k = 0; k < kHalfBandTaps; k++)
            for (int o = 0; o < kOutputsAtOnce; o++) sum[o] += d->taps[k] * newest[2 * o - k];
        for (int o = 0; o < kOutputsAtOnce; o++) output[j + o] = sum[o];
    }
    for (; j < count / 2; j++) {
        double sum = 0.0;
        for (int k = 0; k < kHalfBandTaps; k++) sum += d->taps[k] * sample(2 * j - k);
        output[j] = sum;
    }
    if (count >= kHistory) {
        std::memcpy(d->history, input + count - kHistory, kHistory * sizeof(double));
    } else {
        std::memmove(d->history, d->history + count, (kHistory - count) * sizeof(double));
        std::memcpy(d->history + kHistory - count, input, count * sizeof(double));
    }
}
