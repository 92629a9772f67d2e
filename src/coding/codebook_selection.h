// Codebook choice per band, bit counting and section data.
#pragma once

#include "core/constants.h"
#include "nuboenc.h"

struct CodebookChoice {
    int bits;     // bits of the chosen codebook
    int codebook; // 0..11
};
