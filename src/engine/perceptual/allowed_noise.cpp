#include "engine/perceptual/allowed_noise.h"

#include <algorithm>
#include <cmath>

#include "core/encoder_instance.h"
#include "engine/frame_settings.h"
#include "engine/perceptual/perceptual_engine.h"

namespace {

constexpr int kLines = kBlockLength;
// Noise substitution: candidates are the bands from this frequency up whose
// tonality is below kSubstitutionTonality.
constexpr double kLowestSubstitutedHz = 4000.0;
constexpr double kSubstitutionTonality = 0.6;

// Allowed noise of band b of the coded layout (the finest that every window
// of its group needs, for noise spread over the windows as the quantizer
// spreads it) and the factor by which it must grow before the band may be
// left silent.
void bandAllowance(const BandNoise &noise, const double *x, int first, int end, int b,
                   double *allowed, double *zeroRatio) {
    const int windows = std::clamp(noise.windows[b], 1, kNoiseWindows);
    const int width = (end - first) / windows;
    double root[kNoiseWindows];
    double rootTotal = 0.0;
    double ratio = 0.0;
    for (int w = 0; w < windows; w++) {
        double r = 0.0;
        double e = 0.0;
        for (int i = first + w * width; i < first + (w + 1) * width; i++) {
            r += std::sqrt(std::fabs(x[i]));
            e += x[i] * x[i];
        }
        root[w] = r;
        rootTotal += r;
        const double t = noise.threshold[b][w];
        ratio = std::max(ratio, t > 0.0 ? e / t : (e > 0.0 ? HUGE_VAL : 0.0));
    }
    double a = HUGE_VAL;
    for (int w = 0; w < windows; w++)
        if (root[w] > 0.0) a = std::min(a, noise.threshold[b][w] * rootTotal / root[w]);
    *allowed = std::isfinite(a) ? a : 0.0;
    *zeroRatio = ratio;
}

} // namespace

// The masking thresholds of channel i in its coded band layout.
void mapThresholds(EncoderInstance *inst, const FrameSettings &settings, int i) {
    const ChannelCoder &c = inst->coders[i];
    const MaskingResult &mask = inst->perceptual->masks[i];
    BandNoise &noise = inst->perceptual->noise[i];
    const int bands = std::min(c.bandCount, kNoiseBands);
    for (int b = 0; b < kNoiseBands; b++) {
        noise.substitutable[b] = false;
        noise.intensityBook[b] = 0;
    }
    if (c.blockType != EIGHT_SHORT_SEQUENCE) {
        // Noise substitution: long blocks of Low Complexity streams only (a
        // predictor cannot follow a decoder's random noise), noise-like bands
        // high enough up that their fine structure is not heard.
        const bool substitution = settings.objectType == NUBOENC_LOW && !inst->elements[i].lfe;
        const double hzPerLine = 0.5 * inst->sampleRate / kBlockLength;
        for (int b = 0; b < bands; b++) {
            noise.windows[b] = 1;
            noise.threshold[b][0] = b < mask.bandCount ? mask.threshold[0][b] : 0.0;
            noise.substitutable[b] = substitution && b < mask.bandCount &&
                                     c.bandOffsets[b] * hzPerLine >= kLowestSubstitutedHz &&
                                     mask.tonality[0][b] < kSubstitutionTonality;
        }
        return;
    }
    const int groups = std::max(c.groupCount, 1);
    const int perGroup = bands / groups;
    int window = 0;
    for (int g = 0; g < groups; g++) {
        const int length = std::clamp(c.groupLengths[g], 1, kNoiseWindows);
        for (int b = 0; b < perGroup; b++) {
            const int j = g * perGroup + b;
            noise.windows[j] = length;
            for (int k = 0; k < length; k++)
                noise.threshold[j][k] = b < mask.bandCount && window + k < kMaskingWindows
                                            ? mask.threshold[window + k][b]
                                            : 0.0;
        }
        window += length;
    }
}

void prepareChannels(EncoderInstance *inst) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        const ChannelCoder &c = inst->coders[i];
        const double *x = inst->spectrum[i];
        const BandNoise &noise = inst->perceptual->noise[i];
        BandPlan plans[kPerceptualMaxBands] = {};
        const int bands = std::min(c.bandCount, kPerceptualMaxBands);
        for (int b = 0; b < bands; b++) {
            const int first = std::clamp(c.bandOffsets[b], 0, kLines);
            const int end = std::clamp(c.bandOffsets[b + 1], first, kLines);
            BandPlan &plan = plans[b];
            bandAllowance(noise, x, first, end, b, &plan.allowedNoise, &plan.zeroRatio);
            plan.substitutionShare =
                noise.substitutable[b] ? inst->perceptual->substitutionShare : 0.0;
            plan.intensityBook = noise.intensityBook[b];
            plan.intensityPosition = noise.intensityPosition[b];
        }
        preparePerceptualChannel(&inst->perceptual->work[i], &c, x, plans);
    }
}
