// The exported bit writer: a heap-allocated BitStream around a host's buffer.
// The field packing itself is writeBitField (core/bit_stream.cpp).
#include "core/bit_stream.h"

#include <cstdlib>
#include <cstring>

extern "C" BitStream *OpenBitStream(int size, unsigned char *buffer) {
    BitStream *stream = static_cast<BitStream *>(std::malloc(sizeof(BitStream)));
    if (stream == nullptr) return nullptr;
    stream->bytes = buffer;
    stream->bitsWritten = 0;
    stream->capacity = size > 0 ? size : 0;
    stream->bitPosition = 0;
    if (stream->capacity > 0 && buffer != nullptr) std::memset(buffer, 0, stream->capacity);
    return stream;
}

extern "C" int CloseBitStream(BitStream *stream) {
    if (stream == nullptr) return 0;
    const int bytes = (stream->bitsWritten + 7) / 8;
    std::free(stream);
    return bytes;
}

extern "C" int PutBit(BitStream *stream, uint32_t value, int numBits) {
    if (numBits != 0) writeBitField(stream, value, numBits);
    return 0;
}
