// The quantizer: quality-driven noise targets, per-band gain search, energy
// correction, reconstruction, scale factors and codewords.
#pragma once

#include "core/channel_coder.h"
#include "core/quantizer_tables.h"
#include "nuboenc.h"

// Quantizes magnitudes[first..end) * multiplier into quantized[] with the
// encoder's rounding rule: the result is j when the value lies between the
// magnitudes whose 4/3 powers are midway to the reconstruction levels of j - 1
// and j, and of j and j + 1; a value exactly on such a threshold goes to the
// even neighbour. Values must lie in 0..8192.
void quantizeLines(double multiplier, const double *magnitudes, int *quantized, int first, int end,
                   const double *quantAdjust);

// Allowed noise measure of each coded band of the coder's current layout
// (0 for bands above the last active one), from the quality factor, the
// band's position and its energy relative to the mean. x is the spectrum as
// the quantizer uses it.
void computeNoiseTargets(const ChannelCoder *coder, const double *x, double quality,
                         double *noiseTarget);
