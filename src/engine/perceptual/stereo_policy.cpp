#include "engine/perceptual/stereo_policy.h"

#include <algorithm>
#include <cmath>

#include "core/encoder_instance.h"
#include "core/portable_math.h"
#include "engine/frame_settings.h"
#include "engine/perceptual/allowed_noise.h"
#include "engine/perceptual/intensity_stereo.h"
#include "engine/perceptual/perceptual_engine.h"

namespace {

// Noise substitution: a candidate band is sent as noise once coding it would
// leave less than kSubstitutionSnr dB. The ratio falls with the rate, to
// nothing at kCodedEverywhere bit/s per channel, where the bands are worth
// coding.
constexpr double kSubstitutionSnr = 10.0;
constexpr double kFullSubstitutionRate = 48000.0;
constexpr double kCodedEverywhere = 64000.0;
// Intensity stereo (Low Complexity pairs that share a window, long blocks):
// bands from kIntensityLowestHz at kIntensityLowRate bit/s per channel,
// moving up to kIntensityHighestHz at kIntensityHighRate, none above; bands
// whose channels correlate by less than kIntensityCorrelation stay apart.
constexpr double kIntensityLowestHz = 4000.0;
constexpr double kIntensityHighestHz = 11000.0;
constexpr double kIntensityLowRate = 24000.0;
constexpr double kIntensityHighRate = 44000.0;
constexpr double kIntensityCorrelation = 0.6;

// The first band of a long block that starts at or above hz.
int firstBandFrom(const ChannelCoder &c, double hz, uint32_t sampleRate) {
    const double hzPerLine = 0.5 * sampleRate / kBlockLength;
    int b = 0;
    while (b < c.bandCount && c.bandOffsets[b] * hzPerLine < hz) b++;
    return b;
}

// Keeps substitution to the noise-like bands that the steered offset would
// code with less than the substitution's signal-to-noise ratio anyway.
void keepLikelySubstitutions(EncoderInstance *inst, int i) {
    const ChannelCoder &c = inst->coders[i];
    BandNoise &noise = inst->perceptual->noise[i];
    const double *x = inst->spectrum[i];
    const double allowedGrowth = std::pow(2.0, 0.375 * inst->perceptual->reservoir.offset);
    for (int b = 0; b < std::min(c.bandCount, kNoiseBands); b++) {
        if (!noise.substitutable[b]) continue;
        double e = 0.0;
        for (int k = c.bandOffsets[b]; k < c.bandOffsets[b + 1]; k++) e += x[k] * x[k];
        const double share = inst->perceptual->substitutionShare;
        noise.substitutable[b] = share > 0.0 && e * share <= noise.threshold[b][0] * allowedGrowth;
    }
}

} // namespace

void settleStereoPolicy(PerceptualEngine *engine, const EncoderConfig &cfg, double perChannel) {
    // The noise share (of a band's energy) at which coding gives way to noise.
    const double snr = kSubstitutionSnr * std::clamp((kCodedEverywhere - perChannel) /
                                                         (kCodedEverywhere - kFullSubstitutionRate),
                                                     0.0, 1.0);
    engine->substitutionShare = snr > 0.0 ? portablePow(10.0, -0.1 * snr) : 0.0;
    engine->intensityFrom =
        cfg.objectType != NUBOENC_LOW || perChannel > kIntensityHighRate
            ? 0.0
            : kIntensityLowestHz + (kIntensityHighestHz - kIntensityLowestHz) *
                                       std::clamp((perChannel - kIntensityLowRate) /
                                                      (kIntensityHighRate - kIntensityLowRate),
                                                  0.0, 1.0);
}

void codeStereoByMasking(EncoderInstance *inst, const FrameSettings &settings) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        mapThresholds(inst, settings, i);
        keepLikelySubstitutions(inst, i);
    }
    for (int i = 0; i < n; i++) {
        ChannelElement &e = inst->elements[i];
        e.msMaskPresent = 0;
        if (!(e.present && e.cpe && e.leading) || e.partner < 0 || e.partner >= n) continue;
        ChannelElement &partner = inst->elements[e.partner];
        partner.msMaskPresent = 0;
        if (!e.commonWindow || !settings.allowMidSide) continue;
        BandNoise &leftNoise = inst->perceptual->noise[i];
        BandNoise &rightNoise = inst->perceptual->noise[e.partner];
        if (inst->perceptual->intensityFrom > 0.0)
            codeIntensityByMasking(
                &inst->coders[i], inst->spectrum[i], inst->spectrum[e.partner], &leftNoise,
                &rightNoise,
                firstBandFrom(inst->coders[i], inst->perceptual->intensityFrom, inst->sampleRate),
                kIntensityCorrelation);
        // A band sent as noise or as intensity cannot be coded as mid/side.
        bool separate[kNoiseBands];
        for (int b = 0; b < kNoiseBands; b++)
            separate[b] = leftNoise.substitutable[b] || rightNoise.substitutable[b] ||
                          rightNoise.intensityBook[b] != 0;
        codeMidSideByMasking(&inst->coders[i], &e, &partner, inst->spectrum[i],
                             inst->spectrum[e.partner], &inst->perceptual->noise[i],
                             &inst->perceptual->noise[e.partner], separate);
    }
}
