// Intensity stereo of the perceptual engine: a high band whose left and
// right lines move together is coded once, in the left channel, with the
// right channel's level as an intensity position (and the sign as the
// codebook).
#pragma once

#include "engine/perceptual/masked_mid_side.h"
#include "nuboenc.h"

// Codes as intensity the long-block bands from firstBand up whose channels
// correlate by at least minCorrelation (in or out of phase) and which no
// channel sends as noise. The left band becomes the mix at the left level
// and takes the allowed noise that keeps both rebuilt channels below their
// thresholds; the right band is cleared and marked with its codebook and
// position. Returns the number of bands coded so.
int codeIntensityByMasking(const ChannelCoder *lead, double *left, double *right,
                           BandNoise *leftNoise, BandNoise *rightNoise, int firstBand,
                           double minCorrelation);
