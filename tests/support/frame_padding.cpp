#include "support/frame_padding.h"

#include <algorithm>

namespace framepad {

namespace {

constexpr uint32_t kFill = 6;        // ID_FIL
constexpr size_t kGroupBytes = 7;    // eight empty fill elements of 7 bits
constexpr size_t kMostPlain = 14;    // bytes of a fill element without escape
constexpr size_t kLeastEscaped = 15; // and with one
constexpr size_t kMostEscaped = 14 + 255;

class Bits {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    std::vector<uint8_t> &bytes() { return bytes_; }
    size_t count() const { return count_; }

private:
    std::vector<uint8_t> bytes_;
    size_t count_ = 0;
};

// fill_element() of `payload` bytes: the filler extension (type 0, a zero
// nibble), then filler bytes.
void putFill(Bits &bits, size_t payload) {
    bits.put(kFill, 3);
    if (payload < kLeastEscaped) {
        bits.put(static_cast<uint32_t>(payload), 4);
    } else {
        bits.put(15, 4);
        bits.put(static_cast<uint32_t>(payload - 14), 8);
    }
    for (size_t i = 0; i < payload; ++i) bits.put(i == 0 ? 0x00 : 0xA5, 8);
}

} // namespace

std::vector<uint8_t> padTo(const std::vector<uint8_t> &block, size_t bytes) {
    if (bytes < block.size() + kGroupBytes) return {};
    const size_t extra = bytes - block.size();
    // Groups enough for the extra bytes: a group adds 7 bytes, each of its
    // elements one more when escaped, and their payloads.
    constexpr size_t kMostPerGroup = kGroupBytes + 8 * (1 + kMostEscaped);
    const size_t groups = (extra + kMostPerGroup - 1) / kMostPerGroup;
    size_t left = extra - kGroupBytes * groups;
    Bits bits;
    for (size_t i = 0; i < 8 * groups; ++i) {
        size_t payload = 0;
        if (left >= 1 + kLeastEscaped) {
            payload = std::min(kMostEscaped, left - 1);
            left -= 1 + payload;
        } else {
            payload = std::min(kMostPlain, left);
            left -= payload;
        }
        putFill(bits, payload);
    }
    if (left != 0 || bits.count() % 8 != 0) return {};
    std::vector<uint8_t> out = std::move(bits.bytes());
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

} // namespace framepad
