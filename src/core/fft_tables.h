// The FFT's tables, cached per transform size.
#pragma once

#include <cstdint>

#include "nuboenc.h"

// Each field owns kFftSlots slots indexed by log2 of the transform size.
struct FftTables {
    float **cosTables;        // cos(2*pi*i/n), n/2 entries
    float **sinTables;        // -sin(2*pi*i/n), n/2 entries
    uint16_t **reorderTables; // bit reversal of i over logm bits, n entries
};

constexpr int kFftMaxLog = 9; // largest transform: 512 points
constexpr int kFftSlots = kFftMaxLog + 1;
