// Reads bit fields, most significant bit first, from a byte buffer: the
// reverse of the encoder's bit writer, written independently of it so that
// tests can parse what the encoder produced.
#pragma once

#include <cstddef>
#include <cstdint>

class BitReader {
public:
    // Reads from data[0..length); the bytes are not copied.
    BitReader(const uint8_t *data, size_t length);

    // Next n bits (0..32) as an unsigned value, first bit most significant.
    // Bits past the end read as 0 and set overrun().
    uint32_t read(int n);
    // Bits not yet read (0 once the end is reached or passed).
    size_t bitsLeft() const;
    // Bits read so far, counted from the start of the buffer.
    size_t position() const { return position_; }
    // Whether a read went past the end of the buffer.
    bool overrun() const { return overrun_; }

private:
    const uint8_t *data_;
    size_t length_;
    size_t position_ = 0;
    bool overrun_ = false;
};
