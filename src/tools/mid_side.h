// Mid/side stereo coding of channel pairs.
//
// MSEncode visits the leading channel of every pair (present, cpe, leading).
// When both channels have the same block type and mid/side is allowed, it
// sets commonWindow on the leading channel and msMaskPresent on both, and for
// each band of the leading channel's layout replaces left/right by
// (L+R)/2 and (L-R)/2 where the weaker of mid and side is strictly weaker
// than the weaker of left and right in energy and in peak amplitude. The
// decisions go into msUsed of both channels. Otherwise both channels get
// msMaskPresent 0 and the spectra are untouched.
//
// MSReconstruct undoes it on the coders' requantized spectra (L = M+S,
// R = M-S) over the leading channel's bands as they stand after
// quantization.
#pragma once

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "nuboenc.h"

// Whether a pair shares one ics_info, and so may be coded as mid/side: both
// channels have the same block type and mid/side is allowed. MSEncode sets
// commonWindow from it; the frame pipeline decides it once per frame before
// any tool runs.
bool pairSharesWindow(const ChannelCoder &lead, const ChannelCoder &second, int allowMidSide);

// Mid/side coding of the pairs whose leading channel has commonWindow set, as
// MSEncode codes them; every other pair gets msMaskPresent 0.
void codeSharedPairs(ChannelCoder *coders, ChannelElement *elements, double **spectra,
                     int channelCount);
