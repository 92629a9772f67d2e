// The classic engine: psymodel2's blocks, mid/side by energy for every pair
// that shares a window, AACQuantize at the quality factor (coarsened until
// the frame fits) and the steering of that factor towards a rate.
#include <cstring>

#include "bitstream/frame_writer.h"
#include "core/encoder_instance.h"
#include "engine/classic/classic_rate.h"
#include "engine/engine.h"
#include "engine/frame_settings.h"
#include "engine/grouped_spectrum.h"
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

// Quantizes the frame; a frame that does not fit is coded again more
// coarsely, and as silence when even the coarsest quality does not fit.
int quantizeToFit(EncoderInstance *inst, int limit) {
    const int channels = static_cast<int>(inst->channelCount);
    BandState before[kMaxChannels];
    for (int i = 0; i < channels; i++)
        before[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    double quality = inst->quantTables.quality;
    quantizeChannels(inst, before, quality);
    int bytes = frameBytes(inst);
    while (bytes > limit && quality > kCoarsestQuality) {
        quality = quality * kCoarseningFactor;
        if (quality < kCoarsestQuality) quality = kCoarsestQuality;
        quantizeChannels(inst, before, quality);
        bytes = frameBytes(inst);
    }
    if (bytes <= limit) return bytes;
    for (int i = 0; i < channels; i++)
        std::memset(inst->spectrum[i], 0, kBlockLength * sizeof(double));
    quantizeChannels(inst, before, quality);
    bytes = frameBytes(inst);
    return bytes <= limit ? bytes : -1;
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
