/*
 * Extracts bits one at a time from a position that only moves forward.
 */
#include "support/bit_reader.h"

BitReader::BitReader(const uint8_t *data, size_t length) : data_(data), length_(length) {}

uint32_t BitReader::read(int n) {
    uint32_t value = 0;
    for (int k = 0; k < n; k++) {
        uint32_t bit = 0;
        const size_t byte = position_ / 8;
        if (byte < length_) {
            bit = (data_[byte] >> (7 - position_ % 8)) & 1u;
        } else {
            overrun_ = true;
        }
        value = (value << 1) | bit;
        position_++;
    }
    return value;
}

size_t BitReader::bitsLeft() const {
    const size_t total = length_ * 8;
    // Reading keeps advancing position_ past the end, where the unsigned subtraction would wrap.
    return position_ < total ? total - position_ : 0;
}
