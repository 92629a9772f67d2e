// The classic engine: psymodel2's blocks, mid/side by energy for every pair
// that shares a window, AACQuantize at the quality factor (coarsened until
// the frame fits) and the steering of that factor towards a rate.
#include "bitstream/frame_writer.h"
#include "core/encoder_instance.h"
#include "engine/classic/classic_rate.h"
#include "engine/engine.h"
#include "engine/fit_to_limit.h"
#include "engine/frame_settings.h"
#include "engine/grouped_lines.h"
#include "engine/transmitted_bands.h"
#include "tools/mid_side.h"

namespace {

// A frame that does not fit is quantized again with the quality factor
// times kCoarseningFactor, down to kCoarsestQuality.
constexpr double kCoarseningFactor = 0.7;
constexpr double kCoarsestQuality = 1.0;

// The classic engine keeps no state of its own beyond the instance's quality
// factor and bit balance.
bool openNothing(EncoderInstance *) {
    return true;
}
void keepNothing(EncoderInstance *) {}

// Mid/side coding of the pairs that share a window, after grouping, and the
// energy statistics of the spectra as they will be quantized.
void groupAndCodeMidSide(EncoderInstance *inst, const FrameSettings &) {
    const int channels = static_cast<int>(inst->channelCount);
    groupAndMeasure(inst);
    codeSharedPairs(inst->coders, inst->elements, inst->spectrum, channels);
    for (int i = 0; i < channels; i++) CalcAvgEnrg(&inst->coders[i], inst->spectrum[i]);
}

// Quantizes every channel at the given quality, then settles the band counts
// that the frame transmits.
void quantizeChannels(EncoderInstance *inst, const BandState *before, double quality) {
    const SampleRateInfo *r = inst->rateInfo;
    const double kept = inst->quantTables.quality;
    inst->quantTables.quality = quality;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        c.maxSfb = before[i].maxSfb;
        c.bandCount = before[i].bandCount;
        const bool shortBlocks = c.blockType == EIGHT_SHORT_SEQUENCE;
        AACQuantize(&c, &inst->psyChannels[i], &inst->elements[i],
                    shortBlocks ? r->shortWidths : r->longWidths,
                    shortBlocks ? r->shortBandCount : r->longBandCount, inst->spectrum[i],
                    &inst->quantTables);
        keepPredictedBands(c, before[i]);
    }
    inst->quantTables.quality = kept;
    alignPairBands(inst, false);
}

int frameBytes(EncoderInstance *inst) {
    return countFrameBytes(inst, inst->coders, inst->elements,
                           static_cast<int>(inst->channelCount));
}

// The classic engine's way to a frame that fits: the quality factor, times
// kCoarseningFactor after each frame too large, down to kCoarsestQuality.
class ClassicFit final : public FitSteps {
public:
    ClassicFit(EncoderInstance *inst, int limit)
        : inst_(inst), limit_(limit), quality_(inst->quantTables.quality) {
        for (uint32_t i = 0; i < inst->channelCount; i++)
            before_[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    }
    int quantize() override {
        quantizeChannels(inst_, before_, quality_);
        return frameBytes(inst_);
    }
    bool takes(int bytes) override { return bytes <= limit_; }
    bool coarsen() override {
        if (quality_ <= kCoarsestQuality) return false;
        quality_ = quality_ * kCoarseningFactor;
        if (quality_ < kCoarsestQuality) quality_ = kCoarsestQuality;
        return true;
    }
    // Silence is quantized at the last quality tried.
    int quantizeSilence() override { return quantize(); }

private:
    EncoderInstance *inst_;
    int limit_;
    double quality_;
    BandState before_[kMaxChannels];
};

int quantizeToFit(EncoderInstance *inst, int limit) {
    ClassicFit steps(inst, limit);
    return fitOrSilence(inst, steps, limit);
}

// With a rate, the quality factor is steered towards it.
void steerTowardsRate(EncoderInstance *inst, const FrameSettings &settings, int bytes) {
    if (settings.bitRate != 0) steerQuality(inst, settings.bitRate, bytes);
}

} // namespace

const CodingEngine kClassicEngine = {
    0,                   // modelIndex
    &psymodel2,          // model
    settleRate,          // settleRate
    openNothing,         // open
    keepNothing,         // close
    keepNothing,         // restart
    keepNothing,         // settleBlocks
    keepNothing,         // analyseSpectrum
    groupAndCodeMidSide, // groupAndCodeStereo
    quantizeToFit,       // quantizeToFit
    steerTowardsRate,    // accountFrame
};
