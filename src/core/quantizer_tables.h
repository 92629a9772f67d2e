// Tables and quality factor the quantizer works from.
#pragma once

#include "nuboenc.h"

struct QuantizerTables {
    double *pow43;       // i^(4/3), i = 0..8192
    double *quantAdjust; // rounding adjustment per integer, 0..8192
    double quality;      // quality factor
};

// Entries of pow43 and quantAdjust: magnitudes 0..8192.
constexpr int kQuantTableSize = 8193;
