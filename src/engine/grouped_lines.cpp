/*
 * Puts short-block spectra into group order before measuring energies, so the statistics describe
 * the reordered lines.
 */
#include "engine/grouped_lines.h"

namespace {

// Bands an LFE element codes.
constexpr int kLfeBands = 3;

} // namespace

void groupAndMeasure(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        if (c.blockType == EIGHT_SHORT_SEQUENCE)
            SortForGrouping(&c, &inst->psyChannels[i], &inst->elements[i], r->shortWidths,
                            inst->spectrum[i]);
        CalcAvgEnrg(&c, inst->spectrum[i]);
        // Runs after CalcAvgEnrg, which therefore still sees the uncut band counts.
        if (inst->elements[i].lfe && !inst->elements[i].cpe) c.maxSfb = c.bandCount = kLfeBands;
    }
}
