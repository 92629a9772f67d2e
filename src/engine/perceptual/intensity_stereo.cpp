/*
 * Folds the right channel's band into the left one where the two are strongly correlated, in long
 * blocks only. Each band's energies and cross product come first and decide whether it qualifies;
 * the same sums then give the mix gain, the position and the tightened noise threshold.
 */
#include "engine/perceptual/intensity_stereo.h"

#include <algorithm>
#include <cmath>

#include "core/channel_coder.h"
#include "core/constants.h"

namespace {

constexpr double kLeastEnergy = 1e-3;

struct BandSums {
    double left = 0.0;
    double right = 0.0;
    double cross = 0.0;
};

BandSums sumsOf(const double *left, const double *right, int first, int end) {
    BandSums s;
    for (int i = first; i < end; i++) {
        s.left += left[i] * left[i];
        s.right += right[i] * right[i];
        s.cross += left[i] * right[i];
    }
    return s;
}

} // namespace

int codeIntensityByMasking(const ChannelCoder *lead, double *left, double *right,
                           BandNoise *leftNoise, BandNoise *rightNoise, int firstBand,
                           double minCorrelation) {
    if (lead->blockType == EIGHT_SHORT_SEQUENCE) return 0;
    const int bands = std::clamp(lead->bandCount, 0, kNoiseBands);
    int coded = 0;
    for (int b = std::max(firstBand, 0); b < bands; b++) {
        // Cleared before the tests below, so a band that one of them skips carries no mark from an
        // earlier call.
        rightNoise->intensityBook[b] = 0;
        if (leftNoise->substitutable[b] || rightNoise->substitutable[b]) continue;
        const int first = std::clamp(lead->bandOffsets[b], 0, 1024);
        const int end = std::clamp(lead->bandOffsets[b + 1], first, 1024);
        const BandSums s = sumsOf(left, right, first, end);
        // Keeps the divisions and the logarithm below finite.
        if (s.left < kLeastEnergy || s.right < kLeastEnergy) continue;
        const double correlation = s.cross / std::sqrt(s.left * s.right);
        if (std::fabs(correlation) < minCorrelation) continue;
        // The mix, in phase or out of phase, scaled to the left level.
        const double sign = correlation > 0.0 ? 1.0 : -1.0;
        const double mixEnergy = s.left + s.right + 2.0 * sign * s.cross;
        if (mixEnergy < kLeastEnergy) continue;
        // mixEnergy is the energy of left + sign * right, so this gain restores the band to
        // s.left.
        const double gain = std::sqrt(s.left / mixEnergy);
        for (int i = first; i < end; i++) {
            left[i] = gain * (left[i] + sign * right[i]);
            right[i] = 0.0;
        }
        // A decoder rebuilds the right band as the left one times
        // 2^(-position / 4).
        rightNoise->intensityBook[b] =
            sign > 0.0 ? kIntensityCodebook : kIntensityOutOfPhaseCodebook;
        // Energies go as amplitude squared, hence 2 and not 4: a left band with four times the
        // right's energy gives 4, and 2^(-4 / 4) halves the amplitude.
        rightNoise->intensityPosition[b] =
            static_cast<int>(std::lround(2.0 * std::log2(s.left / s.right)));
        // Noise in the left band reaches the right one at the right level.
        const double share = s.right / s.left;
        // With share 0.25, a right threshold of 1 allows 4 in the left band.
        leftNoise->threshold[b][0] =
            std::min(leftNoise->threshold[b][0], rightNoise->threshold[b][0] / share);
        coded++;
    }
    return coded;
}
