// Temporal noise shaping: a prediction filter across frequency over the upper
// part of a long block's spectrum.
//
// The filtered region of a long block, for band limits A and B, runs from
// band min(startBandLong, maxBandsLong, B) up to (excluding) band
// min(A, maxBandsLong, B) of the coder's bandOffsets. TnsEncode writes
// length = A - startBandLong: with A the band count of the rate's long table
// (num_swb) a decoder, counting length down from num_swb and clipping to
// min(TNS_MAX_BANDS, max_sfb), unfilters exactly the region filtered here
// as long as the transmitted max_sfb reaches the stop band; with a smaller
// max_sfb it stops at max_sfb, above which every line is transmitted as zero.
// TnsDecodeFilterOnly with (bandCount, maxSfb) after quantization covers the
// same region as that decoder.
#pragma once

#include "core/tool_state.h"
#include "nuboenc.h"

// Quantizes a reflection coefficient to its 4-bit index (-8..7) and stores
// the value a decoder rebuilds from that index in *dequantized.
int tnsQuantizeReflection(double k, double *dequantized);
