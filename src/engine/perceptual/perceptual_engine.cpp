// The perceptual engine's state and its table of steps; the steps are in
// rate_control, allowed_noise, window_groups and stereo_policy.
#include "engine/perceptual/perceptual_engine.h"

#include <cstdlib>
#include <cstring>

#include "core/encoder_instance.h"
#include "engine/engine.h"
#include "engine/frame_settings.h"
#include "engine/grouped_lines.h"
#include "engine/perceptual/stereo_policy.h"
#include "engine/perceptual/window_groups.h"

namespace {

template <typename T> T *allocate(uint32_t count) {
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

} // namespace

bool openPerceptualEngine(EncoderInstance *inst) {
    inst->perceptual = allocate<PerceptualEngine>(1);
    if (inst->perceptual == nullptr) return false;
    PerceptualEngine &p = *inst->perceptual;
    const uint32_t n = inst->channelCount;
    p.history = allocate<MaskingHistory>(n);
    p.masks = allocate<MaskingResult>(n);
    p.noise = allocate<BandNoise>(n);
    p.work = allocate<PerceptualChannel>(n);
    const SampleRateInfo *r = inst->rateInfo;
    buildMaskingTables(&p.tables, static_cast<int>(inst->sampleRate), r->longWidths,
                       r->longBandCount, r->shortWidths, r->shortBandCount);
    return p.history && p.masks && p.noise && p.work;
}

void closePerceptualEngine(EncoderInstance *inst) {
    PerceptualEngine *p = inst->perceptual;
    if (p == nullptr) return;
    std::free(p->history);
    std::free(p->masks);
    std::free(p->noise);
    std::free(p->work);
    std::free(p);
    inst->perceptual = nullptr;
}

void restartPerceptualEngine(EncoderInstance *inst) {
    if (inst->perceptual == nullptr) return;
    const double perChannel = engineRate(inst->config);
    settleStereoPolicy(inst->perceptual, inst->config, perChannel);
    inst->perceptual->tables.lowBandEmphasis = lowBandEmphasisFor(perChannel);
    restartRateControl(inst);
    inst->perceptual->padsToRate = true;
    inst->perceptual->overflowing = false;
    std::memset(inst->perceptual->history, 0, inst->channelCount * sizeof(MaskingHistory));
}

void maskTransformedBlocks(EncoderInstance *inst) {
    PerceptualEngine &p = *inst->perceptual;
    p.tables.preEchoRise = preEchoRiseFor(inst->extension != nullptr);
    for (uint32_t i = 0; i < inst->channelCount; i++)
        computeMasking(&p.tables, &p.history[i], inst->spectrum[i],
                       inst->coders[i].blockType == EIGHT_SHORT_SEQUENCE, &p.masks[i]);
}

namespace {

// An LFE channel is coded in long blocks only, as the format asks of an LFE
// element.
void keepLfeLong(EncoderInstance *inst) {
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (e.lfe && !e.cpe) inst->coders[i].blockType = ONLY_LONG_SEQUENCE;
    }
}

// Short windows grouped by their energies, then interleaved and measured, and
// mid/side (and intensity, noise substitution) decided from the masking
// thresholds.
void groupAndCodeStereo(EncoderInstance *inst, const FrameSettings &settings) {
    groupShortWindows(inst);
    groupAndMeasure(inst);
    codeStereoByMasking(inst, settings);
}

void accountFrame(EncoderInstance *inst, const FrameSettings &, int bytes) {
    steerPerceptualRate(inst, bytes);
}

} // namespace

const CodingEngine kPerceptualEngine = {
    kPerceptualEngineIndex,  // modelIndex
    &kPerceptualBlockModel,  // model
    settlePerceptualRate,    // settleRate
    openPerceptualEngine,    // open
    closePerceptualEngine,   // close
    restartPerceptualEngine, // restart
    keepLfeLong,             // settleBlocks
    maskTransformedBlocks,   // analyseSpectrum
    groupAndCodeStereo,      // groupAndCodeStereo
    quantizeToBudget,        // quantizeToFit
    accountFrame,            // accountFrame
};
