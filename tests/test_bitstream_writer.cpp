// The bit writer: bit order, field widths, wrap-around and byte counts.
#include <gtest/gtest.h>

#include <vector>

#include "core/bit_stream.h"
#include "support/signals.h"

namespace {

struct Field {
    uint32_t value;
    int bits;
};

struct WriterCase {
    const char *name;
    int capacity;
    std::vector<Field> fields;
    // May be shorter than the capacity: the bytes after those listed are not compared.
    std::vector<unsigned char> expected; // first bytes of the buffer
    int bitsWritten;
    // The bit count rounded up to bytes, so 13 bits close as 2. It counts what was put and not
    // what the buffer holds: the wrapping case closes with 3 bytes on a buffer of 2.
    int closedBytes;
};

class BitWriterCases : public ::testing::TestWithParam<WriterCase> {};

TEST_P(BitWriterCases, WritesMostSignificantBitFirst) {
    const WriterCase &c = GetParam();
    // The fill is not zero, so that the clearing done by OpenBitStream can be seen.
    std::vector<unsigned char> buffer(c.capacity, 0xAA);
    BitStream *s = OpenBitStream(c.capacity, buffer.data());
    for (unsigned char b : buffer) ASSERT_EQ(b, 0); // cleared by open
    for (const Field &f : c.fields) PutBit(s, f.value, f.bits);
    EXPECT_EQ(s->bitsWritten, c.bitsWritten);
    // The position is not reduced at a wrap: it stays 17 after 17 bits in a 16-bit buffer.
    EXPECT_EQ(s->bitPosition, c.bitsWritten);
    EXPECT_EQ(CloseBitStream(s), c.closedBytes);
    for (size_t i = 0; i < c.expected.size(); i++)
        EXPECT_EQ(buffer[i], c.expected[i]) << "byte " << i;
}

// At offset three, 5 gives 101 and the top five bits of 0xDEADBEEF are 11011, which make 0xBB. In
// the wrapping case the 17th bit returns to byte 0, which becomes 0x80 and not 0xFF, so the old
// bits of a byte must be cleared when writing enters it again.
INSTANTIATE_TEST_SUITE_P(
    Fields, BitWriterCases,
    ::testing::Values(
        WriterCase{"twelve_ones_then_zero", 4, {{0xFFF, 12}, {0, 1}}, {0xFF, 0xF0}, 13, 2},
        WriterCase{"wide_value_keeps_low_bits", 4, {{0xFFFF, 12}}, {0xFF, 0xF0}, 12, 2},
        WriterCase{"nothing_written", 4, {}, {0, 0}, 0, 0},
        WriterCase{"zero_width_writes_nothing", 4, {{1, 0}}, {0}, 0, 0},
        WriterCase{"one_bit", 4, {{1, 1}}, {0x80}, 1, 1},
        WriterCase{"thirty_two_bits_at_offset_three",
                   8,
                   {{5, 3}, {0xDEADBEEF, 32}},
                   {0xBB, 0xD5, 0xB7, 0xDD, 0xE0},
                   35,
                   5},
        WriterCase{"wraps_around_small_buffer", 2, {{0xFFFF, 16}, {1, 1}}, {0x80, 0xFF}, 17, 3}),
    [](const ::testing::TestParamInfo<WriterCase> &info) { return std::string(info.param.name); });

TEST(BitWriter, ZeroSizedBufferCountsWithoutStoring) {
    unsigned char sentinel = 0x5A;
    BitStream *s = OpenBitStream(0, &sentinel);
    PutBit(s, 0xFFFFFFFFu, 32);
    PutBit(s, 3, 2);
    EXPECT_EQ(sentinel, 0x5A);
    // 32 + 2 = 34 bits round up to 5 bytes.
    EXPECT_EQ(CloseBitStream(s), 5);
}

TEST(BitWriter, ReadsBackRandomFields) {
    // Write a long run of fields of random widths and read them back bit by bit.
    std::vector<unsigned char> buffer(4096);
    BitStream *s = OpenBitStream(static_cast<int>(buffer.size()), buffer.data());
    testsig::Random random(12345);
    std::vector<Field> written;
    int total = 0;
    // The last field may start at bit 29999 and be 32 bits wide, so at most 30031 bits or 3754
    // bytes are written. That stays below 4096, and no wrap overwrites the start before it is read
    // back.
    while (total < 30000) {
        // The top five bits of the random word give 0 to 31, so the widths run from 1 to 32.
        const int bits = 1 + static_cast<int>(random.next() >> 27);
        const uint32_t field = random.next();
        // Width 32 is handled apart because shifting a 32-bit one by 32 is undefined.
        const uint32_t value = bits == 32 ? field : (field & ((1u << bits) - 1u));
        written.push_back({value, bits});
        PutBit(s, field, bits); // high bits above the width must be ignored
        total += bits;
    }
    ASSERT_EQ(CloseBitStream(s), (total + 7) / 8);
    int pos = 0;
    for (const Field &f : written) {
        uint32_t v = 0;
        for (int i = 0; i < f.bits; i++, pos++)
            v = (v << 1) | ((buffer[pos / 8] >> (7 - pos % 8)) & 1u);
        ASSERT_EQ(v, f.value);
    }
}

} // namespace
