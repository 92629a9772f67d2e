// The band counts a frame transmits, settled after quantization.
#pragma once

#include "core/encoder_instance.h"

// A channel's band counts before quantization shrinks them.
struct BandState {
    int maxSfb;
    int bandCount;
};

// A decoder applies prediction only in transmitted bands: keeps every band
// that carries a prediction flag in the frame, so that no flag is left to a
// decoder's memory of earlier frames, and every band whose long-term
// prediction was subtracted, which a decoder adds back only in transmitted
// bands.
void keepPredictedBands(ChannelCoder &c, const BandState &before);

// Gives both channels of each pair the larger band count: of every pair, or
// (sharedWindowsOnly) of the pairs that share one window, which need it;
// with window groups the count is per group.
void alignPairBands(EncoderInstance *inst, bool sharedWindowsOnly);
