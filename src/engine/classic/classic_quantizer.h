// The classic engine's quantizer (AACQuantize, exported through nuboenc.h):
// noise targets from the quality factor, a gain search per band, energy
// correction, reconstruction, scale factors and codewords.
#pragma once

#include "core/channel_coder.h"
#include "core/quantizer_tables.h"
#include "nuboenc.h"

// Allowed noise measure of each coded band of the coder's current layout
// (0 for bands above the last active one), from the quality factor, the
// band's position and its energy relative to the mean. x is the spectrum as
// the quantizer uses it.
void computeNoiseTargets(const ChannelCoder *coder, const double *x, double quality,
                         double *noiseTarget);
