// Packs bit fields, most significant bit first, into a caller's byte buffer.
#pragma once

#include <cstdint>

#include "nuboenc.h"

struct BitStream {
    unsigned char *bytes; // the caller's buffer, not owned
    int bitsWritten;      // bits written since the writer was opened
    int capacity;         // buffer size in bytes
    int bitPosition;      // position of the next bit
};

// Opens a writer on buffer (size bytes, cleared); a size of 0 or less gives a
// writer that counts bits but stores nothing.
void startBitStream(BitStream *stream, int size, unsigned char *buffer);

// Bytes written so far, the last one counted when partly filled.
inline int bitStreamBytes(const BitStream *stream) {
    return (stream->bitsWritten + 7) / 8;
}

// Writes the low n bits of value (n <= 0 writes nothing).
void writeBitField(BitStream *stream, uint32_t value, int n);
// Writes a field when `write` is set and returns its bits either way, so that
// one function both counts and writes a syntax element.
inline int countedField(BitStream *stream, uint32_t value, int bits, int write) {
    if (write) writeBitField(stream, value, bits);
    return bits;
}
