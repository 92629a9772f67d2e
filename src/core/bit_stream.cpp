// Bit fields of 1 to 32 bits, most significant bit first, into a byte buffer
// whose positions are taken modulo its size.
#include "core/bit_stream.h"

#include <cstdint>
#include <cstring>

void startBitStream(BitStream *stream, int size, unsigned char *buffer) {
    stream->bytes = buffer;
    stream->bitsWritten = 0;
    stream->capacity = size > 0 ? size : 0;
    stream->bitPosition = 0;
    if (stream->capacity > 0 && buffer != nullptr) std::memset(buffer, 0, stream->capacity);
}

namespace {

// At least eight bytes of the buffer lie ahead, before any wrap-around: the
// field is assembled in one 64-bit word and stored at once, most significant
// byte first. The partly filled byte keeps its leading bits; the bytes after
// the field get zeros, which is what they already hold.
void writeWord(BitStream *stream, uint32_t value, int n) {
    const int used = stream->bitPosition % 8;
    unsigned char *at = stream->bytes + stream->bitPosition / 8;
    const uint64_t field = n == 32 ? value : value & ((1u << n) - 1u);
    const uint64_t kept =
        used != 0 ? static_cast<uint64_t>(at[0] >> (8 - used)) << (64 - used) : 0u;
    uint64_t word = kept | (field << (64 - used - n));
    unsigned char bytes[8];
    for (int k = 7; k >= 0; k--) {
        bytes[k] = static_cast<unsigned char>(word);
        word >>= 8;
    }
    std::memcpy(at, bytes, 8);
    stream->bitPosition += n;
    stream->bitsWritten = stream->bitPosition;
}

} // namespace

void writeBitField(BitStream *stream, uint32_t value, int n) {
    if (n <= 0) return;
    if (n > 32) n = 32;
    if (stream->capacity == 0) {
        // A zero-sized writer counts bits but stores nothing.
        stream->bitPosition += n;
        stream->bitsWritten = stream->bitPosition;
        return;
    }
    if (stream->bitPosition / 8 + 8 <= stream->capacity) {
        writeWord(stream, value, n);
        return;
    }
    // Near the end of the buffer, or past it: byte by byte, positions taken
    // modulo the buffer's size.
    int done = 0;
    int free = 8 - (stream->bitPosition % 8);
    while (done < n) {
        const int k = free < n - done ? free : n - done;
        const uint32_t chunk =
            static_cast<uint32_t>(static_cast<uint64_t>(value) >> (n - done - k));
        const int bitInByte = stream->bitPosition % 8;
        const int index = (stream->bitPosition / 8) % stream->capacity;
        if (bitInByte == 0) stream->bytes[index] = 0;
        const uint32_t mask = (1u << k) - 1u;
        stream->bytes[index] |= static_cast<unsigned char>((chunk & mask) << (8 - bitInByte - k));
        done += k;
        stream->bitPosition += k;
        stream->bitsWritten = stream->bitPosition;
        free = 8;
    }
}
