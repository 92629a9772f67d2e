// The codebook form of the envelope values that band replication and
// parametric stereo send: each difference (in frequency or in time) has one
// codeword, looked up at the difference plus the table's offset.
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

// The codeword of a difference; false when the table cannot code it.
inline bool sbrCodeword(const SbrHuffmanTable &table, int difference, SbrCodeword *out) {
    const int index = difference + table.offset;
    if (index < 0 || index >= table.count) return false;
    *out = table.codes[index];
    return true;
}
