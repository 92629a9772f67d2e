// Spectral codeword output, scale-factor coding and the codebook tables.
#pragma once

#include "nuboenc.h"

// Entries of each channel's codeword buffers: enough for 1024 lines coded with
// codebook 11, every pair escaped and signed (2560), plus one empty entry per
// band.
constexpr int kCodewordCapacity = 5120;

// Largest magnitude an escape sequence can carry (13 bits after the prefix).
constexpr int kLargestEscapedValue = 8191;

// Noise energies start this far below global_gain; the first one is sent as
// a 9-bit value biased by 256, the others as differences like scale factors.
constexpr int kNoiseEnergyOffset = 90;
constexpr int kFirstNoiseBits = 9;
constexpr int kFirstNoiseBias = 256;

// Number of scale-factor codebook entries: differences -60..+60.
constexpr int kScalefactorEntries = 121;
constexpr int kScalefactorIndexOffset = 60;

// Layout of one spectrum codebook.
struct SpectrumCodebook {
    const unsigned short (*table)[2]; // {length, codeword} per index
    int entries;                      // number of table rows
    int dimension;                    // 4 (quadruples) or 2 (pairs)
    bool isSigned;                    // signed values: no sign bits follow
    bool hasEscape;                   // codebook 11: row 16 is the escape marker
    int largestIndex;                 // largest magnitude that selects a row
};

// Layout of spectrum codebook 1..11; nullptr for any other number.
const SpectrumCodebook *spectrumCodebook(int codebook);

// Magnitude of a quantized value, safe for every int.
inline unsigned int magnitudeOf(int value) {
    return value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
}

// Table row of one group of values (book->dimension of them) of a spectrum
// codebook. Magnitudes above what the codebook can carry are limited to it,
// so the row always lies inside the table; for codebook 11 every magnitude of
// 16 or more maps to the escape row.
inline int codebookIndex(const SpectrumCodebook *book, const int *values) {
    const int top = book->largestIndex;
    int index = 0;
    if (book->isSigned) {
        const int base = 2 * top + 1;
        for (int k = 0; k < book->dimension; k++) {
            int v = values[k];
            v = v > top ? top : (v < -top ? -top : v);
            index = index * base + (v + top);
        }
    } else {
        const int base = top + 1;
        for (int k = 0; k < book->dimension; k++) {
            const unsigned int m = magnitudeOf(values[k]);
            index = index * base + (m > static_cast<unsigned int>(top) ? top : static_cast<int>(m));
        }
    }
    return index;
}

// Escape sequence of a codebook-11 magnitude |value| >= 16 as one bit field;
// its length goes to *length. Magnitudes are limited to 16..8191, the range
// an escape sequence carries.
int escapeCode(int value, int *length);
