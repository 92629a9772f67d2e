// Codebook choice per band, bit counting and section data.
#pragma once

#include "nuboenc.h"

struct CodebookChoice {
    int bits;     // bits of the chosen codebook
    int codebook; // 0..11
};

// Most coded bands a channel can have (size of ChannelCoder::codebooks).
constexpr int kMaxCodedBands = 128;
