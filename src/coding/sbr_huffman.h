// Codes of the envelope and noise-floor values of spectral band replication:
// differences in frequency (from the band below) or in time (from the frame
// before), each table for one step size and one kind of value.
#pragma once

#include <cstdint>

struct SbrCodeword {
    uint8_t length;
    uint32_t code;
};

struct SbrHuffmanTable {
    const SbrCodeword *codes; // indexed by difference + offset
    int offset;               // largest difference magnitude
    int count;
};

// Envelope values in 1.5 dB and 3 dB steps, in time and in frequency; the
// balance tables code the second channel of a coupled pair.
extern const SbrHuffmanTable kSbrEnvelopeTime15, kSbrEnvelopeFreq15;
extern const SbrHuffmanTable kSbrBalanceTime15, kSbrBalanceFreq15;
extern const SbrHuffmanTable kSbrEnvelopeTime30, kSbrEnvelopeFreq30;
extern const SbrHuffmanTable kSbrBalanceTime30, kSbrBalanceFreq30;
// Noise-floor values in time; in frequency they use kSbrEnvelopeFreq30 (and
// kSbrBalanceFreq30 for a balance channel).
extern const SbrHuffmanTable kSbrNoiseTime30, kSbrNoiseBalanceTime30;

// The codeword of a difference; false when the table cannot code it.
inline bool sbrCodeword(const SbrHuffmanTable &table, int difference, SbrCodeword *out) {
    const int index = difference + table.offset;
    if (index < 0 || index >= table.count) return false;
    *out = table.codes[index];
    return true;
}
