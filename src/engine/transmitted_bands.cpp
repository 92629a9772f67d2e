/*
 * Raises the band counts that quantization shrank, first per channel for prediction, then per pair
 * to the larger count; raising a channel after pairing could leave its pair unequal.
 */
#include "engine/transmitted_bands.h"

#include <algorithm>

void keepPredictedBands(ChannelCoder &c, const BandState &before) {
    if (c.pred.predictionPresent && c.blockType != EIGHT_SHORT_SEQUENCE) {
        const int predBands = std::min(before.bandCount, c.pred.maxPredBands);
        if (c.maxSfb < predBands) c.maxSfb = c.bandCount = predBands;
    }
    if (c.ltp.ltpDataPresent) {
        // Ends as the highest flagged band plus one: flags on 0 and 6 give 7, so unflagged bands
        // between stay too.
        int used = 0;
        for (int b = 0; b < std::min(before.bandCount, kLtpMaxLongBands); b++)
            if (c.ltp.longUsed[b]) used = b + 1;
        if (c.maxSfb < used) c.maxSfb = c.bandCount = used;
    }
}

void alignPairBands(EncoderInstance *inst, bool sharedWindowsOnly) {
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (!(e.present && e.cpe && e.leading)) continue;
        if (sharedWindowsOnly && !e.commonWindow) continue;
        ChannelCoder &a = inst->coders[i];
        ChannelCoder &b = inst->coders[e.partner];
        const int m = a.maxSfb > b.maxSfb ? a.maxSfb : b.maxSfb;
        a.maxSfb = b.maxSfb = m;
        // With m = 12 and 3 groups this gives 36; a group count of 0 counts as one group.
        a.bandCount = m * std::max(a.groupCount, 1);
        b.bandCount = m * std::max(b.groupCount, 1);
    }
}
