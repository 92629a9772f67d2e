// Codebook choice per band, bit counting and section data.
#pragma once

#include "core/constants.h"
#include "nuboenc.h"

struct CodebookChoice {
    int bits;     // bits of the chosen codebook
    int codebook; // 0..11
};

// The lowest-numbered spectrum codebook that can carry a band whose largest
// magnitude is `largest` (0 for an all-zero band); every higher-numbered
// codebook can carry it too.
int lowestCodebookFor(unsigned int largest);
// The cheapest codebook for the lines [first, end) among the few worth
// trying for their largest magnitude; its bits go to *bits.
int cheapestCodebook(const int *quantized, int first, int end, int *bits);
// The bits of the lines [first, end) in every spectrum codebook 1..11 at
// once (bits[1..11]; bits[0] unused): kUnusableCodebook for a codebook that
// cannot carry them.
constexpr int kLastSpectrumCodebook = 11;
constexpr int kUnusableCodebook = 1 << 24;
void countAllCodebooks(const int *quantized, int first, int end, int *bits);
