// What both engines' quantization shares: the tables (AACQuantizeInit/End)
// and the rounding rule. The classic engine's quantizer, AACQuantize, is in
// engine/classic/classic_quantizer.h.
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
