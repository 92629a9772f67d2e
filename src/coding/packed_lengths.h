// Codeword lengths of the spectrum codebooks, two codebooks to a word: a
// band's bits in both come from one table read and one addition per group of
// lines. The low half holds the lower-numbered codebook. Codebooks whose
// values are magnitudes include the sign bits of the group's non-zero values.
#pragma once

#include <cstdint>

struct PackedLengths {
    uint32_t quadSigned[81];   // codebooks 1 | 2, index of (v + 1) in base 3
    uint32_t quadMagnitude[81]; // codebooks 3 | 4, index of |v| in base 3
    uint32_t pairSigned[81];   // codebooks 5 | 6, index of (v + 4) in base 9
    uint32_t pairSmall[64];    // codebooks 7 | 8, index of |v| in base 8
    uint32_t pairMedium[169];  // codebooks 9 | 10, index of |v| in base 13
    uint32_t pairLarge[289];   // codebook 11 (low half), |v| up to 16 in base 17
};

// Built once, on first use.
const PackedLengths &packedLengths();

inline int lowLength(uint32_t sum) { return static_cast<int>(sum & 0xFFFFu); }
inline int highLength(uint32_t sum) { return static_cast<int>(sum >> 16); }
