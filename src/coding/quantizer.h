// The quantizer: quality-driven noise targets, per-band gain search, energy
// correction, reconstruction, scale factors and codewords.
#pragma once

#include "nuboenc.h"

struct QuantizerTables {
    double *pow43;        // i^(4/3), i = 0..8192
    double *quantAdjust;  // rounding adjustment per integer, 0..8192
    double quality;       // quality factor
};

// Quantizes magnitudes[first..end) * multiplier into quantized[] with the
// encoder's rounding rule.
void quantizeLines(double multiplier, const double *magnitudes, int *quantized, int first,
                   int end, const double *quantAdjust);
