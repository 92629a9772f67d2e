// The exported bit writer: a heap-allocated BitStream around a host's buffer.
// The field packing itself is writeBitField (core/bit_stream.cpp).
#include "core/bit_stream.h"

#include <cstdlib>

extern "C" BitStream *OpenBitStream(int size, unsigned char *buffer) {
    BitStream *stream = static_cast<BitStream *>(std::malloc(sizeof(BitStream)));
    if (stream == nullptr) return nullptr;
    startBitStream(stream, size, buffer);
    return stream;
}

extern "C" int CloseBitStream(BitStream *stream) {
    if (stream == nullptr) return 0;
    const int bytes = bitStreamBytes(stream);
    std::free(stream);
    return bytes;
}

extern "C" int PutBit(BitStream *stream, uint32_t value, int numBits) {
    if (numBits != 0) writeBitField(stream, value, numBits);
    return 0;
}
