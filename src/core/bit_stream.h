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

// Writes the low n bits of value (n <= 0 writes nothing).
void writeBitField(BitStream *stream, uint32_t value, int n);
