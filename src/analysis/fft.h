// Radix-2 FFT with twiddle and bit-reversal tables cached per size.
#pragma once

#include <cstdint>

#include "nuboenc.h"

// Each field owns 10 slots indexed by log2 of the transform size.
struct FftTables {
    float **cosTables;        // cos(2*pi*i/n), n/2 entries
    float **sinTables;        // -sin(2*pi*i/n), n/2 entries
    uint16_t **reorderTables; // bit reversal of i over logm bits, n entries
};

constexpr int kFftMaxLog = 9; // largest cached size: 512 points
