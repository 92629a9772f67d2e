/*
 * Two passes over each frame: the first measures energies and picks a gain, the second writes mono
 * while ramping to it, so one channel pair's frames must come in order after a reset.
 */
#include "tools/ps_downmix.h"

#include <algorithm>
#include <cmath>

namespace {

// Energies below this (16-bit scale, summed over a frame) keep the gain.
constexpr double kSilence = 1e-3;

} // namespace

void resetPsDownmix(PsDownmix *downmix) {
    downmix->gain = 1.0;
}

void downmixPsFrame(PsDownmix *downmix, const double *left, const double *right, int count,
                    double *mono) {
    double pair = 0.0, sum = 0.0;
    for (int i = 0; i < count; i++) {
        const double half = 0.5 * (left[i] + right[i]);
        pair += 0.5 * (left[i] * left[i] + right[i] * right[i]);
        sum += half * half;
    }
    double gain = downmix->gain;
    // Left-only input gives pair / sum = 0.5 / 0.25 = 2, a gain of about 1.41.
    if (pair > kSilence)
        gain = sum > kSilence ? std::clamp(std::sqrt(pair / sum), 1.0, kPsLargestDownmixGain)
                              : kPsLargestDownmixGain;
    const double from = downmix->gain;
    for (int i = 0; i < count; i++) {
        // i + 1 lets the last sample reach the new gain, where the next ramp starts.
        const double g = from + (gain - from) * (i + 1) / count;
        mono[i] = g * 0.5 * (left[i] + right[i]);
    }
    downmix->gain = gain;
}
