// Spectral codeword output, scale-factor coding and the codebook tables.
#pragma once

#include "nuboenc.h"

// Escape sequence of a codebook-11 magnitude |value| >= 16 as one bit field;
// its length goes to *length.
int escapeCode(int value, int *length);

constexpr int kCodewordCapacity = 5120;
