#include "analysis/half_band_decimator.h"

#include <algorithm>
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

namespace {

constexpr int kHistory = kHalfBandTaps - 1;
constexpr int kMiddle = kHalfBandDelay; // the centre tap
constexpr int kOutputsAtOnce = 4;

// `count` outputs: output j filters the 129 samples from oldest + 2 j on.
// The taps are symmetric, so each pair of samples as far before as after
// the centre takes one product; four outputs a time (independent chains).
void filterOutputs(const double *taps, const double *oldest, int count, double *output) {
    int j = 0;
    for (; j + kOutputsAtOnce <= count; j += kOutputsAtOnce) {
        double sum[kOutputsAtOnce];
        const double *x = oldest + 2 * j;
        for (int o = 0; o < kOutputsAtOnce; o++) sum[o] = taps[kMiddle] * x[2 * o + kMiddle];
        for (int k = 0; k < kMiddle; k++)
            for (int o = 0; o < kOutputsAtOnce; o++)
                sum[o] += taps[k] * (x[2 * o + k] + x[2 * o + kHistory - k]);
        for (int o = 0; o < kOutputsAtOnce; o++) output[j + o] = sum[o];
    }
    for (; j < count; j++) {
        const double *x = oldest + 2 * j;
        double sum = taps[kMiddle] * x[kMiddle];
        for (int k = 0; k < kMiddle; k++) sum += taps[k] * (x[k] + x[kHistory - k]);
        output[j] = sum;
    }
}

} // namespace

void decimateHalfBand(HalfBandDecimator *d, const double *input, int count, double *output) {
    // Output j is the filtered input around sample 2j - kHalfBandDelay. The
    // first 64 outputs reach back into the history: they are read from the
    // history joined to the start of the block, the rest from the block.
    double joined[2 * kHistory];
    const int head = std::min(count, kHistory);
    std::memcpy(joined, d->history, sizeof d->history);
    std::memcpy(joined + kHistory, input, head * sizeof(double));
    const int outputs = count / 2, early = std::min(outputs, kHistory / 2);
    filterOutputs(d->taps, joined, early, output);
    if (outputs > early)
        filterOutputs(d->taps, input + 2 * early - kHistory, outputs - early, output + early);
    if (count >= kHistory) {
        std::memcpy(d->history, input + count - kHistory, kHistory * sizeof(double));
    } else {
        std::memmove(d->history, joined + count, kHistory * sizeof(double));
    }
}
