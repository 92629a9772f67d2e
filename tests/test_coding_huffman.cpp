// Spectral codewords and scale-factor coding, decoded back with an
// independent bit reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "coding/huffman.h"
#include "core/bit_stream.h"
#include "core/channel_coder.h"
#include "support/bit_reader.h"
#include "support/codeword_decoder.h"

namespace {

// These tests turn quantized values and scale factors into Huffman codewords, read them back with
// a separate bit reader and compare the result with the input. OutputBits appends (value, length)
// entries to a ChannelCoder, writeCodewords packs those entries into bytes, and decodeBand must
// then recover the same lines. WriteScalefactors writes to a bit stream itself, and
// decodeScalefactors rebuilds the running values from it. Because entries accumulate in the coder,
// each trial or known case that checks the whole list starts with a new one from makeCoder.
struct CoderDeleter {
    void operator()(ChannelCoder *c) const {
        HuffmanEnd(c, 1);
        std::free(c);
    }
};
using CoderPtr = std::unique_ptr<ChannelCoder, CoderDeleter>;

// The struct comes from calloc, so fields that neither HuffmanInit nor the lines below set start
// at zero. The matching free is in CoderDeleter, after HuffmanEnd.
CoderPtr makeCoder() {
    auto *c = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
    HuffmanInit(c, 1);
    c->groupCount = 1;
    c->groupLengths[0] = 1;
    return CoderPtr(c);
}

using testcode::TableDecoder;

// Writes the coder's codeword entries as the frame writer does.
std::vector<uint8_t> writeCodewords(const ChannelCoder &c, int *bitsOut) {
    std::vector<uint8_t> buffer(16384);
    BitStream *s = OpenBitStream(static_cast<int>(buffer.size()), buffer.data());
    // Entries of length 0, such as the one codebook 0 leaves for a band, carry no bits and are
    // skipped.
    for (int i = 0; i < c.codewordCount; i++)
        if (c.codewordLengths[i] > 0)
            PutBit(s, static_cast<uint32_t>(c.codewordValues[i]), c.codewordLengths[i]);
    *bitsOut = s->bitsWritten;
    // The value returned on closing is used as the byte count and cuts the buffer down to the
    // written part.
    buffer.resize(CloseBitStream(s));
    return buffer;
}

// One band of count values coded with codebook cb, read as a decoder does.
std::vector<int> decodeBand(BitReader &r, int cb, int count) {
    return testcode::decodeSpectralValues(r, cb, count);
}

// Largest magnitude each codebook carries (codebook 11: with escapes).
int largestValueOf(int cb) {
    // Indexed directly by codebook, so cb must lie in 0..11.
    static const int largest[] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
    return largest[cb];
}

std::vector<int> randomValues(std::mt19937 &rng, int cb, int count) {
    const int top = largestValueOf(cb);
    std::uniform_int_distribution<int> small(-top, top);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<int> v(count);
    for (int &x : v) {
        if (cb == 11) {
            // A mix of small values, values around the escape threshold and
            // large escapes up to 8191.
            const int kind = pick(rng);
            // Four draws in ten stay below the escape threshold of 16, three straddle it and three
            // range up to 8191.
            if (kind < 4)
                x = std::uniform_int_distribution<int>(-15, 15)(rng);
            else if (kind < 7)
                x = std::uniform_int_distribution<int>(14, 40)(rng);
            else
                x = std::uniform_int_distribution<int>(16, 8191)(rng);
            // The two upper ranges yield positive values only, so half of all values are negated
            // here to exercise both signs.
            if (pick(rng) < 5) x = -x;
        } else {
            // Extra zeros are forced in about three of ten lines; with a range of -12..12 they
            // would otherwise turn up only once in 25.
            x = pick(rng) < 3 ? 0 : small(rng);
        }
    }
    return v;
}

TEST(OutputBits, EveryCodebookDecodesBackOverRandomBands) {
    // The fixed seed makes a failing trial repeat exactly, as long as the order of the draws is
    // kept.
    std::mt19937 rng(1234);
    for (int cb = 1; cb <= 11; cb++) {
        SCOPED_TRACE(testing::Message() << "codebook " << cb);
        for (int trial = 0; trial < 20; trial++) {
            CoderPtr c = makeCoder();
            // Several bands of widths that are multiples of 4, back to back.
            std::vector<int> q;
            std::vector<std::pair<int, int>> bands;
            const int bandCount = std::uniform_int_distribution<int>(1, 6)(rng);
            for (int b = 0; b < bandCount; b++) {
                // Widths of 4 to 32 in steps of 4 divide evenly into both quadruples and pairs,
                // whichever the codebook codes.
                const int width = 4 * std::uniform_int_distribution<int>(1, 8)(rng);
                // The start is q.size() before the new values are appended, so this must come
                // before the insert.
                bands.push_back({static_cast<int>(q.size()), width});
                const std::vector<int> v = randomValues(rng, cb, width);
                q.insert(q.end(), v.begin(), v.end());
            }
            int returned = 0;
            for (const auto &band : bands) {
                const int bits = OutputBits(c.get(), cb, q.data(), band.first, band.second);
                // CalcBits must only count: if it appended codewords too, the written total
                // checked below would exceed the returned one.
                EXPECT_EQ(bits, CalcBits(c.get(), cb, q.data(), band.first, band.second));
                returned += bits;
            }
            int written = 0;
            const std::vector<uint8_t> bytes = writeCodewords(*c, &written);
            EXPECT_EQ(written, returned);

            BitReader r(bytes.data(), bytes.size());
            std::vector<int> decoded;
            for (const auto &band : bands) {
                // Nothing in the bits marks a band, so reading repeats the order, codebook and
                // widths used for writing.
                const std::vector<int> v = decodeBand(r, cb, band.second);
                decoded.insert(decoded.end(), v.begin(), v.end());
            }
            EXPECT_EQ(decoded, q);
            // The reader must stop exactly after the last codeword, before any bits that pad the
            // final byte.
            EXPECT_EQ(r.position(), static_cast<size_t>(written));
            EXPECT_FALSE(r.overrun());
        }
    }
}

using Entries = std::vector<std::pair<int, int>>; // (value, length)

// Pairs are (value, length), the reverse of the huff table rows, where [0] is the length and [1]
// the codeword.
Entries entriesOf(const ChannelCoder &c) {
    Entries e;
    for (int i = 0; i < c.codewordCount; i++)
        e.push_back({c.codewordValues[i], c.codewordLengths[i]});
    return e;
}

TEST(OutputBits, CodewordEntriesOfKnownBands) {
    {
        // Codebook 0: one empty entry, no bits.
        CoderPtr c = makeCoder();
        const int q[8] = {0};
        EXPECT_EQ(OutputBits(c.get(), 0, q, 0, 8), 0);
        EXPECT_EQ(entriesOf(*c), (Entries{{0, 0}}));
        // Starting at -1 shows that the 0 checked below was really stored by the call.
        int written = -1;
        writeCodewords(*c, &written);
        EXPECT_EQ(written, 0);
    }
    {
        // Codebook 3 on (1, 0, -1, 0): row 30, then the signs of 1 and -1.
        CoderPtr c = makeCoder();
        const int q[4] = {1, 0, -1, 0};
        const int bits = OutputBits(c.get(), 3, q, 0, 4);
        // The row reads the magnitudes as base-3 digits: 1*27 + 0*9 + 1*3 + 0 = 30. Zeros get no
        // sign entry; a sign is 0 for positive and 1 for negative.
        EXPECT_EQ(entriesOf(*c), (Entries{{huff3[30][1], huff3[30][0]}, {0, 1}, {1, 1}}));
        EXPECT_EQ(bits, huff3[30][0] + 2);
    }
    {
        // Codebook 1 is signed: one codeword per quadruple, no sign entries.
        CoderPtr c = makeCoder();
        const int q[8] = {-1, -1, -1, -1, 0, 0, 0, 0};
        EXPECT_EQ(OutputBits(c.get(), 1, q, 0, 8), 12);
        EXPECT_EQ(entriesOf(*c), (Entries{{0x7F8, 11}, {0, 1}}));
    }
    {
        // Codebook 11 on (-20, 3): row 16*17+3, signs, escape of 20 (0 0100).
        CoderPtr c = makeCoder();
        const int q[2] = {-20, 3};
        const int bits = OutputBits(c.get(), 11, q, 0, 2);
        // Magnitude 20 is capped at 16 to find the row, 16*17 + 3 = 275. Both signs come before
        // the escape, which holds 20 - 16 = 4 in five bits; 3 needs none.
        EXPECT_EQ(entriesOf(*c),
                  (Entries{{huff11[275][1], huff11[275][0]}, {1, 1}, {0, 1}, {4, 5}}));
        EXPECT_EQ(bits, huff11[275][0] + 2 + 5);
    }
    {
        // Codebook 11 on (16, 16): the 5-bit escape row, two signs, two empty escapes.
        CoderPtr c = makeCoder();
        const int q[2] = {16, 16};
        EXPECT_EQ(OutputBits(c.get(), 11, q, 0, 2), 5 + 2 + 10);
        EXPECT_EQ(entriesOf(*c), (Entries{{0x4, 5}, {0, 1}, {0, 1}, {0, 5}, {0, 5}}));
    }
    {
        // A value of 13 uses codebook 11 without an escape.
        CoderPtr c = makeCoder();
        const int q[2] = {13, 0};
        OutputBits(c.get(), 11, q, 0, 2);
        // The row is 13*17 + 0 = 221. The 13 is below 16, so it gets a sign but no escape, and the
        // 0 gets neither.
        EXPECT_EQ(entriesOf(*c), (Entries{{huff11[13 * 17][1], huff11[13 * 17][0]}, {0, 1}}));
    }
    {
        // Codebook numbers without a table append nothing.
        CoderPtr c = makeCoder();
        const int q[4] = {1, 1, 1, 1};
        EXPECT_EQ(OutputBits(c.get(), 12, q, 0, 4), 0);
        EXPECT_EQ(OutputBits(c.get(), -1, q, 0, 4), 0);
        // Unlike codebook 0, which leaves an empty entry, these numbers leave the list untouched.
        EXPECT_EQ(c->codewordCount, 0);
    }
}

TEST(OutputBits, AppendsAfterTheEntriesAlreadyThere) {
    CoderPtr c = makeCoder();
    const int q[8] = {0, 0, 0, 0, 1, 0, 0, 0};
    OutputBits(c.get(), 0, q, 0, 4);
    OutputBits(c.get(), 7, q, 4, 4);
    EXPECT_EQ(entriesOf(*c),
              (Entries{{0, 0}, {huff7[8][1], huff7[8][0]}, {0, 1}, {huff7[0][1], huff7[0][0]}}));
}

TEST(OutputBits, WorstCaseFrameFitsTheBuffers) {
    // Every pair of 1024 lines escaped and signed, plus an empty entry per band.
    CoderPtr c = makeCoder();
    std::vector<int> q(1024);
    // Every third line is 16 + 8175 = 8191, the longest escape, and the others are 16, the
    // shortest; signs alternate.
    for (int i = 0; i < 1024; i++) q[i] = (i % 2 ? -1 : 1) * (16 + 8175 * (i % 3 == 0));
    int bits = 0;
    for (int b = 0; b < 32; b++) bits += OutputBits(c.get(), 11, q.data(), 32 * b, 32);
    for (int b = 0; b < 17; b++) OutputBits(c.get(), 0, q.data(), 0, 0);
    // Each of the 512 pairs gives a codeword, two signs and two escapes, so 2560 entries plus 17
    // empty ones make 2577.
    EXPECT_EQ(c->codewordCount, 512 * 5 + 17);
    EXPECT_LE(c->codewordCount, kCodewordCapacity);
    // Pairs are coded independently, so one count over 1024 lines equals the sum of the 32 calls.
    EXPECT_EQ(bits, CalcBits(c.get(), 11, q.data(), 0, 1024));
}

TEST(EscapeCode, SequenceOfOneMagnitude) {
    struct Case {
        int value;
        int length;
        int code;
    };
    const Case cases[] = {
        {16, 5, 0},
        {-16, 5, 0},
        {20, 5, 4},
        {31, 5, 15},
        {32, 7, 0b1000000},
        {63, 7, 0b1011111},
        {64, 9, 0b110000000},
        {4095, 19, (0x7F << 12) | 2047},
        {4096, 21, 0xFF << 13},
        {8191, 21, (0xFF << 13) | 4095},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.value);
        int length = 0;
        EXPECT_EQ(escapeCode(k.value, &length), k.code);
        EXPECT_EQ(length, k.length);
    }
    // Against the definition: N ones, a zero, then v - 2^(N+4) in N+4 bits.
    for (int v = 16; v <= 8191; v++) {
        // n is the smallest count with v < 2^(n+5). For v = 100 it is 2, so the length is 9 and
        // the code is 3*128 + (100 - 64) = 420.
        int n = 0;
        while ((v >> (n + 5)) != 0) n++;
        int length = 0;
        const int code = escapeCode(v, &length);
        ASSERT_EQ(length, 2 * n + 5);
        ASSERT_EQ(code, ((1 << n) - 1) * (1 << (n + 5)) + (v - (1 << (n + 4))));
    }
}

// Scale factors: decoded differentially against the global gain.
std::vector<int> decodeScalefactors(const std::vector<uint8_t> &bytes, const ChannelCoder &c,
                                    size_t *bitsRead) {
    const TableDecoder decoder(huff12);
    BitReader r(bytes.data(), bytes.size());
    // Bands with codebook 0 keep the -1, since they have no bits to read.
    std::vector<int> sf(c.bandCount, -1);
    int last = c.globalGain;
    for (int b = 0; b < c.bandCount; b++) {
        if (c.codebooks[b] == 0) continue;
        const int index = decoder.decode(r);
        EXPECT_GE(index, 0);
        // Index 60 means no change: after 120, index 61 gives 121.
        last += index - 60;
        sf[b] = last;
    }
    *bitsRead = r.position();
    return sf;
}

TEST(WriteScalefactors, RandomBandsDecodeBack) {
    std::mt19937 rng(99);
    for (int trial = 0; trial < 200; trial++) {
        CoderPtr c = makeCoder();
        c->blockType = trial % 3 == 0 ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
        c->bandCount = std::uniform_int_distribution<int>(1, 49)(rng);
        c->globalGain = std::uniform_int_distribution<int>(60, 200)(rng);
        int last = c->globalGain;
        for (int b = 0; b < c->bandCount; b++) {
            c->codebooks[b] = std::uniform_int_distribution<int>(0, 3)(rng) == 0
                                  ? 0
                                  : std::uniform_int_distribution<int>(1, 11)(rng);
            if (c->codebooks[b] == 0) {
                // A silent band gets an arbitrary scale factor and last stays put, so a writer
                // that coded it or took it as the predecessor would fail the comparison.
                c->scaleFactors[b] = std::uniform_int_distribution<int>(0, 255)(rng);
            } else {
                // Differences of -60..59 keep the table index in 0..119, so no value is pinned and
                // each can be recovered exactly.
                c->scaleFactors[b] = last + std::uniform_int_distribution<int>(-60, 59)(rng);
                last = c->scaleFactors[b];
            }
        }
        // A null stream with flag 0 only counts; the result must match the writing pass below.
        const int counted = WriteScalefactors(c.get(), nullptr, 0);
        std::vector<uint8_t> buffer(1024);
        BitStream *s = OpenBitStream(static_cast<int>(buffer.size()), buffer.data());
        const int bits = WriteScalefactors(c.get(), s, 1);
        EXPECT_EQ(bits, s->bitsWritten);
        CloseBitStream(s);
        EXPECT_EQ(bits, counted);

        size_t read = 0;
        const std::vector<int> sf = decodeScalefactors(buffer, *c, &read);
        EXPECT_EQ(read, static_cast<size_t>(bits));
        for (int b = 0; b < c->bandCount; b++)
            if (c->codebooks[b] != 0) {
                EXPECT_EQ(sf[b], c->scaleFactors[b]) << "band " << b;
            }
    }
}

TEST(WriteScalefactors, KnownCases) {
    CoderPtr c = makeCoder();
    c->bandCount = 4;
    c->globalGain = 120;
    // Band 0 silent: nothing written and the running value stays 120.
    const int books[4] = {0, 5, 0, 5};
    const int sf[4] = {7, 120, 250, 121};
    for (int b = 0; b < 4; b++) {
        c->codebooks[b] = books[b];
        c->scaleFactors[b] = sf[b];
    }
    std::vector<uint8_t> buffer(16);
    BitStream *s = OpenBitStream(16, buffer.data());
    // Difference 0 is the single bit 0, then +1 is 1010.
    EXPECT_EQ(WriteScalefactors(c.get(), s, 1), 1 + 4);
    CloseBitStream(s);
    // The bits 0 and 1010 join to 01010, and zero padding gives 0101 0000, which is 0x50.
    EXPECT_EQ(buffer[0], 0x50);

    // A long block resets the grouping.
    c->groupCount = 3;
    c->groupLengths[0] = 5;
    // Even a counting call changes the coder: the three groups set above become one group of
    // length 1.
    WriteScalefactors(c.get(), nullptr, 0);
    EXPECT_EQ(c->groupCount, 1);
    EXPECT_EQ(c->groupLengths[0], 1);

    // A short block without groups writes nothing.
    c->blockType = EIGHT_SHORT_SEQUENCE;
    // Bands 1 and 3 still have codebook 5, so the 0 bits come from the missing groups alone.
    c->groupCount = 0;
    EXPECT_EQ(WriteScalefactors(c.get(), nullptr, 0), 0);
    // All codebooks 0: nothing.
    c->groupCount = 1;
    for (int b = 0; b < 4; b++) c->codebooks[b] = 0;
    EXPECT_EQ(WriteScalefactors(c.get(), nullptr, 0), 0);
}

TEST(WriteScalefactors, DifferencesAtTheLimitsAndBeyond) {
    CoderPtr c = makeCoder();
    c->bandCount = 3;
    c->globalGain = 100;
    c->codebooks[0] = c->codebooks[1] = c->codebooks[2] = 1;
    c->scaleFactors[0] = 40;  // -60: row 0
    c->scaleFactors[1] = 99;  // +59: row 119
    c->scaleFactors[2] = 400; // beyond the codebook: pinned to row 120
    // Each difference is taken from the band before, not from the gain: 99 - 40 = 59, and 400 - 99
    // = 301, whose index 361 is pinned to 120.
    EXPECT_EQ(WriteScalefactors(c.get(), nullptr, 0),
              static_cast<int>(huff12[0][0] + huff12[119][0] + huff12[120][0]));
}

} // namespace
