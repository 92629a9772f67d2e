/*
 * Parses the opening bits of AAC frames by reading fields strictly in syntax order, including
 * those it drops, because each read places the next. splitAdts() steps through a file by the
 * lengths that readAdts() reports, while leadingWindow() skips the header and parses what follows.
 */
#include "support/frame_start.h"

#include <gtest/gtest.h>

#include "support/bit_reader.h"

namespace framestart {

namespace {

constexpr size_t kAdtsHeader = 7; // without a CRC
constexpr uint32_t kSingle = 0, kPair = 1, kLfe = 3, kFill = 6;

} // namespace

Adts readAdts(const uint8_t *f) {
    // The reads below add up to exactly these 7 bytes, 56 bits.
    BitReader r(f, kAdtsHeader);
    Adts a{};
    a.sync = static_cast<int>(r.read(12));
    a.id = static_cast<int>(r.read(1));
    a.layer = static_cast<int>(r.read(2));
    a.absent = static_cast<int>(r.read(1));
    a.profile = static_cast<int>(r.read(2));
    a.rate = static_cast<int>(r.read(4));
    r.read(1); // private bit
    a.channels = static_cast<int>(r.read(3));
    r.read(4); // original, home, two copyright bits
    a.length = static_cast<int>(r.read(13));
    a.fullness = static_cast<int>(r.read(11));
    a.blocks = static_cast<int>(r.read(2));
    return a;
}

std::vector<std::vector<uint8_t>> splitAdts(const std::string &data) {
    std::vector<std::vector<uint8_t>> frames;
    size_t at = 0;
    while (at + kAdtsHeader <= data.size()) {
        const auto *p = reinterpret_cast<const uint8_t *>(data.data() + at);
        const Adts a = readAdts(p);
        const size_t length = static_cast<size_t>(a.length);
        // A length below the header size could leave the loop standing still, and one past the end
        // would copy bytes outside the data.
        if (a.sync != 0xFFF || length < kAdtsHeader || at + length > data.size()) {
            ADD_FAILURE() << "no ADTS frame at byte " << at;
            break;
        }
        frames.emplace_back(p, p + length);
        at += length;
    }
    return frames;
}

LeadingWindow leadingWindow(const std::vector<uint8_t> &frame, bool adts) {
    LeadingWindow w;
    const size_t header = adts ? kAdtsHeader : 0;
    if (frame.size() < header) return w;
    BitReader r(frame.data() + header, frame.size() - header);
    uint32_t id = r.read(3);
    while (id == kFill && !r.overrun()) { // its bytes (the first frame names the encoder)
        uint32_t count = r.read(4);
        // A count of 15 announces a second byte: with 20 in it, the element holds 15 + 20 - 1 = 34
        // bytes.
        if (count == 15) count += r.read(8) - 1;
        for (uint32_t k = 0; k < count; k++) r.read(8);
        id = r.read(3);
    }
    w.element = static_cast<int>(id);
    r.read(4); // element tag
    if (id == kPair) {
        w.commonWindow = r.read(1) == 1;
        // Without a shared window each channel's gain comes before its ics_info; a shared one
        // comes before both channels.
        if (!w.commonWindow) r.read(8); // the first channel's global gain
    } else if (id == kSingle || id == kLfe) {
        r.read(8); // global gain
    } else {
        return w;
    }
    r.read(1); // reserved bit
    w.sequence = static_cast<int>(r.read(2));
    w.shape = static_cast<int>(r.read(1));
    if (w.sequence == 2) {
        r.read(4); // max_sfb
        const uint32_t grouping = r.read(7);
        // Each zero bit starts a new group at one of windows 2 to 8: 1101101 gives 3 groups,
        // 1111111 gives 1.
        for (int b = 6; b >= 0; b--)
            if (((grouping >> b) & 1) == 0) w.groups++;
    }
    w.parsed = !r.overrun();
    return w;
}

} // namespace framestart
