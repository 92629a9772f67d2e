// Codebook choice per band, bit counting and section data.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "coding/codebook_selection.h"
#include "coding/huffman.h"
#include "core/bit_stream.h"
#include "core/channel_coder.h"
#include "support/bit_reader.h"

namespace {

// Coders come from calloc, so they must go back through free; the default deleter would call
// delete on memory that new never made.
struct CoderDeleter {
    void operator()(ChannelCoder *c) const { std::free(c); }
};
using CoderPtr = std::unique_ptr<ChannelCoder, CoderDeleter>;

CoderPtr makeCoder() {
    // Zeroed memory is part of the fixture: tests that set no blockType expect the long-block
    // field widths, and every field not named here starts at zero. The single group of length 1 is
    // the layout most tests keep.
    auto *c = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
    c->groupCount = 1;
    c->groupLengths[0] = 1;
    return CoderPtr(c);
}

void setUniformBands(ChannelCoder *c, int bandCount, int width) {
    c->bandCount = bandCount;
    // One offset more than there are bands, because band b spans bandOffsets[b] up to
    // bandOffsets[b + 1]. With 32 bands of width 16 the last entry is 512, the end of the
    // spectrum.
    for (int b = 0; b <= bandCount; b++) c->bandOffsets[b] = b * width;
}

// Bits of a span computed straight from the table layouts of the standard.
int expectedBits(int cb, const int *q, int count) {
    int bits = 0;
    auto sign = [](int v) { return v != 0 ? 1 : 0; };
    // Books 1 to 4 code four lines per codeword, the others two. The count must be a multiple of
    // that step, since q[i + 1] to q[i + 3] are read without a bounds check.
    for (int i = 0; i < count; i += (cb <= 4 ? 4 : 2)) {
        const int a = q[i], b = q[i + 1];
        switch (cb) {
        case 1:
        case 2: {
            // Signed values -1 to 1 become base-3 digits 0 to 2, so the sign is inside the
            // codeword and costs no extra bit. Four zeros give 27 + 9 + 3 + 1 = 40.
            const int index = (a + 1) * 27 + (b + 1) * 9 + (q[i + 2] + 1) * 3 + (q[i + 3] + 1);
            bits += (cb == 1 ? huff1 : huff2)[index][0];
            break;
        }
        case 3:
        case 4: {
            const int c = q[i + 2], d = q[i + 3];
            // Only magnitudes 0 to 2 are indexed here, so each nonzero line adds one sign bit. For
            // 2, 0, -1, 0 the index is 54 + 3 = 57 and two sign bits follow.
            const int index = std::abs(a) * 27 + std::abs(b) * 9 + std::abs(c) * 3 + std::abs(d);
            bits += (cb == 3 ? huff3 : huff4)[index][0] + sign(a) + sign(b) + sign(c) + sign(d);
            break;
        }
        case 5:
        case 6:
            // Signed pairs again, shifted from -4..4 to 0..8: the pair 0, 0 lands on index 40, and
            // no sign bits are added.
            bits += (cb == 5 ? huff5 : huff6)[(a + 4) * 9 + (b + 4)][0];
            break;
        case 7:
        case 8:
            // Magnitudes 0 to 7 as base-8 digits: 7, -3 gives 7 * 8 + 3 = 59 plus two sign bits.
            bits += (cb == 7 ? huff7 : huff8)[std::abs(a) * 8 + std::abs(b)][0] + sign(a) + sign(b);
            break;
        case 9:
        case 10:
            bits +=
                (cb == 9 ? huff9 : huff10)[std::abs(a) * 13 + std::abs(b)][0] + sign(a) + sign(b);
            break;
        case 11: {
            // Index 16 marks an escaped value, so anything larger is looked up as 16 and its true
            // size is paid for in the loop below. The sign bits still depend on the original
            // values.
            const int ma = std::min(std::abs(a), 16), mb = std::min(std::abs(b), 16);
            bits += huff11[ma * 17 + mb][0] + sign(a) + sign(b);
            for (int v : {a, b}) {
                // Magnitude 16 itself already needs an escape sequence, because index 16 no longer
                // names a value; 15 is the largest that goes without.
                if (std::abs(v) < 16) continue;
                int n = 0;
                while ((std::abs(v) >> (n + 5)) != 0) n++;
                // An escape takes n ones, a zero and n + 4 value bits. Magnitudes 16 to 31 have n
                // = 0 and cost 5 bits, 32 has n = 1 and costs 7, and 8191 has n = 8 and costs 21.
                bits += 2 * n + 5;
            }
            break;
        }
        }
    }
    return bits;
}

// A plain draw may miss its upper limit, and the tests choose codebooks by the peak they asked
// for. One random line is therefore overwritten with the peak, which needs a width of at least 1.
std::vector<int> randomBand(std::mt19937 &rng, int largest, int width) {
    std::uniform_int_distribution<int> value(-largest, largest);
    std::vector<int> q(width);
    for (int &v : q) v = value(rng);
    q[std::uniform_int_distribution<int>(0, width - 1)(rng)] = largest; // the peak is reached
    return q;
}

TEST(CalcBits, MatchesTheTablesForEveryCodebook) {
    std::mt19937 rng(5);
    // Indexed by codebook number: the largest magnitude drawn for that book. The loop starts at 1,
    // so entry 0 only keeps the numbering aligned.
    const int largest[] = {0, 1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 8191};
    for (int cb = 1; cb <= 11; cb++) {
        for (int trial = 0; trial < 50; trial++) {
            // Widths 4 to 64 in steps of four, so that expectedBits finds whole quadruples for
            // books 1 to 4.
            const int width = 4 * std::uniform_int_distribution<int>(1, 16)(rng);
            const std::vector<int> q = randomBand(rng, largest[cb], width);
            ASSERT_EQ(CalcBits(nullptr, cb, q.data(), 0, width), expectedBits(cb, q.data(), width))
                << "codebook " << cb;
        }
    }
    const int q[4] = {1, 1, 1, 1};
    // Book 0, a number past the last spectrum book and an empty span must all cost nothing,
    // although the lines passed are nonzero.
    EXPECT_EQ(CalcBits(nullptr, 0, q, 0, 4), 0);
    EXPECT_EQ(CalcBits(nullptr, 12, q, 0, 4), 0);
    EXPECT_EQ(CalcBits(nullptr, 1, q, 0, 0), 0);
    // Only the lines of the span count.
    const int wide[8] = {0, 0, 0, 0, 1, -1, 1, 1};
    // The first span holds four zeros, index 40; the second holds 1, -1, 1, 1, index 54 + 0 + 6 +
    // 2 = 62. A count that ignored the offset or ran past the length would give another sum.
    EXPECT_EQ(CalcBits(nullptr, 1, wide, 0, 4), huff1[40][0]);
    EXPECT_EQ(CalcBits(nullptr, 1, wide, 4, 4), huff1[2 * 27 + 0 * 9 + 2 * 3 + 2][0]);
}

// The candidates of the selection rule, by largest magnitude.
std::vector<int> candidates(int largest) {
    // Books are listed in ascending order, and the caller replaces its best only on a strictly
    // smaller cost, so the order here decides that the lower number wins a tie.
    if (largest == 0) return {};
    if (largest == 1) return {1, 2, 3};
    if (largest == 2) return {3, 4, 5};
    if (largest <= 4) return {5, 6, 7};
    if (largest <= 7) return {7, 8, 9};
    if (largest <= 12) return {9, 10};
    return {11};
}

TEST(NoiselessBitCount, EachBandTakesItsCheapestCandidate) {
    std::mt19937 rng(77);
    CoderPtr c = makeCoder();
    setUniformBands(c.get(), 32, 16);
    std::vector<int> q(512);
    int seenTies = 0;
    for (int trial = 0; trial < 40; trial++) {
        std::vector<int> peaks(32);
        for (int b = 0; b < 32; b++) {
            // Peaks 0 to 20 reach every branch of candidates(), including the all-zero band and
            // the values from 16 up that need escapes.
            const int peak = std::uniform_int_distribution<int>(0, 20)(rng);
            peaks[b] = peak;
            const std::vector<int> band =
                peak == 0 ? std::vector<int>(16, 0) : randomBand(rng, peak, 16);
            std::copy(band.begin(), band.end(), q.begin() + 16 * b);
        }
        std::vector<CodebookChoice> results(32);
        const int total = NoiselessBitCount(c.get(), q.data(), 1, results.data());
        int sum = 0;
        for (int b = 0; b < 32; b++) {
            int bestBook = 0, bestBits = 0;
            for (int cb : candidates(peaks[b])) {
                const int bits = expectedBits(cb, &q[16 * b], 16);
                // The strict comparison keeps the earlier book when costs are equal. Such ties are
                // counted, against the best so far, because only they can show whether the tested
                // code breaks them the same way.
                if (bestBook == 0 || bits < bestBits) {
                    bestBook = cb;
                    bestBits = bits;
                } else if (bits == bestBits) {
                    seenTies++;
                }
            }
            EXPECT_EQ(results[b].codebook, bestBook) << "band " << b << " peak " << peaks[b];
            EXPECT_EQ(results[b].bits, bestBits);
            sum += bestBits;
        }
        // The total is the sum of the bands' spectral bits alone; section data is not part of it.
        EXPECT_EQ(total, sum);
    }
    EXPECT_GT(seenTies, 0) << "no tie was exercised";
}

TEST(NoiselessBitCount, SpecialBands) {
    CoderPtr c = makeCoder();
    setUniformBands(c.get(), 1, 4);
    CodebookChoice r[1];
    {
        const int q[4] = {0, 0, 0, 0};
        EXPECT_EQ(NoiselessBitCount(c.get(), q, 1, r), 0);
        EXPECT_EQ(r[0].codebook, 0);
        EXPECT_EQ(r[0].bits, 0);
    }
    {
        // 13 is beyond codebook 9/10 and needs no escape in codebook 11.
        const int q[4] = {13, 0, 0, -1};
        NoiselessBitCount(c.get(), q, 1, r);
        EXPECT_EQ(r[0].codebook, 11);
        // Pair 13, 0 has index 13 * 17 = 221 and pair 0, -1 has index 1, each with one sign bit.
        EXPECT_EQ(r[0].bits, huff11[13 * 17][0] + 1 + huff11[1][0] + 1);
    }
    {
        // 12 never goes to codebook 11, even where 11 would be cheaper.
        const int q[4] = {12, 12, 12, 12};
        NoiselessBitCount(c.get(), q, 1, r);
        EXPECT_TRUE(r[0].codebook == 9 || r[0].codebook == 10);
    }
    // Every quadruple of magnitude at most 1, alone in a band: the cheapest
    // of codebooks 1, 2 and 3, the lower number on a tie. (With the standard's
    // tables codebook 3 never costs less than codebook 1 on such a band.)
    for (int index = 0; index < 81; index++) {
        // Takes the four base-3 digits of index and shifts them to -1..1: 62 has digits 2, 0, 2, 2
        // and gives 1, -1, 1, 1. Index 40 is the all-zero quadruple, skipped below because it
        // takes codebook 0.
        const int q[4] = {index / 27 - 1, index / 9 % 3 - 1, index / 3 % 3 - 1, index % 3 - 1};
        if (q[0] == 0 && q[1] == 0 && q[2] == 0 && q[3] == 0) continue;
        int best = 1;
        for (int cb : {2, 3})
            if (expectedBits(cb, q, 4) < expectedBits(best, q, 4)) best = cb;
        NoiselessBitCount(c.get(), q, 1, r);
        EXPECT_EQ(r[0].codebook, best) << "quadruple " << index;
        EXPECT_EQ(r[0].bits, expectedBits(best, q, 4));
    }
    // With no bands the spectrum must not be touched, which the null pointer would expose.
    c->bandCount = 0;
    EXPECT_EQ(NoiselessBitCount(c.get(), nullptr, 1, r), 0);
}

TEST(BitSearch, StoresTheChosenCodebooks) {
    CoderPtr c = makeCoder();
    c->bandCount = 4;
    const int offsets[5] = {0, 4, 12, 16, 24};
    for (int b = 0; b < 5; b++) c->bandOffsets[b] = offsets[b];
    // Bands of 4, 8, 4 and 8 lines: silent, peak 1, silent, peak 30. The nonzero lines sit at both
    // ends of their bands, so an offset that is off by one changes a codebook or the total.
    const int q[24] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, -1, 0, 0, 0, 0, 30, 0, 0, 0, 0, 0, 0, 2};
    // 99 is no codebook, so a band that BitSearch leaves unwritten, a silent one included, fails
    // the checks below.
    for (int b = 0; b < 4; b++) c->codebooks[b] = 99;
    const int total = BitSearch(c.get(), q);
    EXPECT_EQ(c->codebooks[0], 0);
    EXPECT_GE(c->codebooks[1], 1);
    EXPECT_LE(c->codebooks[1], 3);
    EXPECT_EQ(c->codebooks[2], 0);
    EXPECT_EQ(c->codebooks[3], 11);
    CodebookChoice r[4];
    EXPECT_EQ(total, NoiselessBitCount(c.get(), q, 1, r));
    // The silent bands 0 and 2 cost nothing, so the two coded spans alone must make up the total.
    EXPECT_EQ(total, CalcBits(c.get(), c->codebooks[1], q, 4, 8) + CalcBits(c.get(), 11, q, 16, 8));
    c->bandCount = 0;
    EXPECT_EQ(BitSearch(c.get(), q), 0);
}

// Section data read back: (codebook, length) per section of each group.
struct Section {
    int codebook;
    int length;
    bool operator==(const Section &o) const { return codebook == o.codebook && length == o.length; }
};

// Writes the section data of c and returns the bytes; checks count == write.
std::vector<uint8_t> writeSections(ChannelCoder *c, int *bits) {
    // A first pass without a stream only counts; the pass with a stream must then return the same
    // number and write exactly that many bits.
    const int counted = SortBookNumbers(c, nullptr, 0);
    std::vector<uint8_t> buffer(256);
    BitStream *s = OpenBitStream(static_cast<int>(buffer.size()), buffer.data());
    *bits = SortBookNumbers(c, s, 1);
    // bitsWritten has to be read before the stream is closed below.
    EXPECT_EQ(*bits, s->bitsWritten);
    EXPECT_EQ(*bits, counted);
    CloseBitStream(s);
    return buffer;
}

// Reads the fields back as a decoder does.
std::vector<Section> readSections(const std::vector<uint8_t> &bytes, int bands, bool shortBlock,
                                  size_t *position) {
    // A length field is 3 bits wide in short blocks and 5 in long ones, and its all-ones value (7
    // or 31) means that another field follows.
    const int width = shortBlock ? 3 : 5;
    const uint32_t escape = shortBlock ? 7 : 31;
    BitReader r(bytes.data(), bytes.size());
    std::vector<Section> out;
    int covered = 0;
    while (covered < bands) {
        Section s{static_cast<int>(r.read(4)), 0};
        uint32_t field;
        while ((field = r.read(width)) == escape) s.length += escape;
        // The field that ends the loop is added even when it is zero: length 49 in a long block
        // reads 31 + 18, and length 14 in a short block reads 7 + 7 + 0.
        s.length += field;
        covered += s.length;
        out.push_back(s);
        // A section of length zero would never advance covered, so malformed data ends the loop
        // here and fails in the caller's comparison.
        if (s.length == 0) break;
    }
    *position = r.position();
    return out;
}

TEST(SortBookNumbers, SectionLengthsAndEscapes) {
    struct Case {
        bool shortBlock;
        std::vector<int> books;
        std::vector<Section> sections;
        int bits;
    };
    // The lengths sit around the escape values: 30 fits one 5-bit field, while 31 needs a second
    // field holding 0. In the mixed row, four short sections cost 4 + 5 bits each.
    const Case cases[] = {
        {false, std::vector<int>(31, 5), {{5, 31}}, 4 + 5 + 5},
        {false, std::vector<int>(32, 5), {{5, 32}}, 4 + 5 + 5},
        {false, std::vector<int>(49, 11), {{11, 49}}, 4 + 5 + 5},
        {false, std::vector<int>(30, 2), {{2, 30}}, 4 + 5},
        {false, {7}, {{7, 1}}, 4 + 5},
        {false, {0, 0, 3, 3, 3, 0, 11}, {{0, 2}, {3, 3}, {0, 1}, {11, 1}}, 4 * 9},
        {true, std::vector<int>(7, 4), {{4, 7}}, 4 + 3 + 3},
        {true, std::vector<int>(6, 4), {{4, 6}}, 4 + 3},
        {true, std::vector<int>(14, 9), {{9, 14}}, 4 + 3 + 3 + 3},
        {true, {1}, {{1, 1}}, 4 + 3},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << (k.shortBlock ? "short " : "long ") << k.books.size());
        CoderPtr c = makeCoder();
        c->blockType = k.shortBlock ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
        c->bandCount = static_cast<int>(k.books.size());
        for (size_t b = 0; b < k.books.size(); b++) c->codebooks[b] = k.books[b];
        int bits = 0;
        const std::vector<uint8_t> bytes = writeSections(c.get(), &bits);
        EXPECT_EQ(bits, k.bits);
        size_t position = 0;
        EXPECT_EQ(readSections(bytes, c->bandCount, k.shortBlock, &position), k.sections);
        // The reader must stop exactly where the writer did, so neither missing nor surplus bits
        // pass unnoticed.
        EXPECT_EQ(position, static_cast<size_t>(bits));
    }
}

TEST(SortBookNumbers, ExactFieldsOfTheEscapedLengths) {
    // 31 bands in a long block: codebook, 31, 0. 32 bands: codebook, 31, 1.
    for (int bands : {31, 32}) {
        CoderPtr c = makeCoder();
        c->bandCount = bands;
        for (int b = 0; b < bands; b++) c->codebooks[b] = 6;
        int bits = 0;
        const std::vector<uint8_t> bytes = writeSections(c.get(), &bits);
        ASSERT_EQ(bits, 14);
        BitReader r(bytes.data(), bytes.size());
        EXPECT_EQ(r.read(4), 6u);
        EXPECT_EQ(r.read(5), 31u);
        // The second field carries what is left after the escape, 0 for 31 bands and 1 for 32.
        EXPECT_EQ(r.read(5), static_cast<uint32_t>(bands - 31));
    }
    // 7 short bands: codebook, 7, 0.
    CoderPtr c = makeCoder();
    c->blockType = EIGHT_SHORT_SEQUENCE;
    c->bandCount = 7;
    for (int b = 0; b < 7; b++) c->codebooks[b] = 10;
    int bits = 0;
    const std::vector<uint8_t> bytes = writeSections(c.get(), &bits);
    ASSERT_EQ(bits, 10);
    BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.read(4), 10u);
    EXPECT_EQ(r.read(3), 7u);
    EXPECT_EQ(r.read(3), 0u);
}

TEST(SortBookNumbers, SectionsNeverCrossGroups) {
    CoderPtr c = makeCoder();
    c->blockType = EIGHT_SHORT_SEQUENCE;
    c->groupCount = 2;
    c->groupLengths[0] = 4;
    c->groupLengths[1] = 4;
    c->bandCount = 8; // 4 bands per group, all codebook 2
    for (int b = 0; b < 8; b++) c->codebooks[b] = 2;
    int bits = 0;
    writeSections(c.get(), &bits);
    // Each group has its own section of length 4, 14 bits together. A single section across both
    // would have length 8, written as 7 and 1, and take only 4 + 3 + 3 = 10 bits.
    EXPECT_EQ(bits, 2 * (4 + 3));
    c->groupCount = 0;
    // Without groups nothing is counted, even though bandCount is still 8.
    EXPECT_EQ(SortBookNumbers(c.get(), nullptr, 0), 0);
}

TEST(SortBookNumbers, RandomLayoutsCountWhatTheyWrite) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 300; trial++) {
        CoderPtr c = makeCoder();
        const bool shortBlock = trial % 2 == 1;
        c->blockType = shortBlock ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
        c->bandCount = std::uniform_int_distribution<int>(1, shortBlock ? 15 : 49)(rng);
        // Long runs of a few codebooks, so that escaped lengths occur.
        const int books = std::uniform_int_distribution<int>(1, 3)(rng);
        // A band draws a new codebook with a chance of 1 in books + 1, between a half and a
        // quarter, and otherwise repeats its predecessor; a first band without a draw takes 4.
        for (int b = 0; b < c->bandCount; b++)
            c->codebooks[b] = std::uniform_int_distribution<int>(0, books)(rng) == 0
                                  ? std::uniform_int_distribution<int>(0, 11)(rng)
                                  : (b > 0 ? c->codebooks[b - 1] : 4);
        int bits = 0;
        const std::vector<uint8_t> bytes = writeSections(c.get(), &bits);
        size_t position = 0;
        const std::vector<Section> sections =
            readSections(bytes, c->bandCount, shortBlock, &position);
        EXPECT_EQ(position, static_cast<size_t>(bits));
        std::vector<int> decoded;
        // Expanding the sections back to one codebook per band checks coverage and order together,
        // whatever way the bands were cut.
        for (const Section &s : sections) decoded.insert(decoded.end(), s.length, s.codebook);
        EXPECT_EQ(decoded, std::vector<int>(c->codebooks, c->codebooks + c->bandCount));
        for (size_t i = 1; i < sections.size(); i++)
            EXPECT_NE(sections[i].codebook, sections[i - 1].codebook) << "sections are not maximal";
    }
}

// Counting a band in every codebook at once gives what CalcBits gives for
// each codebook that can carry the band, and marks the others unusable;
// band lengths that are not a multiple of four count the missing lines as
// zero, as CalcBits does.
TEST(CountAllCodebooks, AgreesWithCalcBitsForEveryCodebookAndTheQuickChoice) {
    std::mt19937 random(7);
    // The peaks straddle the limits between codebooks, such as 12 and 13, and the start of escapes
    // at 15, 16 and 17.
    const int peaks[] = {0, 1, 2, 3, 4, 5, 7, 8, 12, 13, 15, 16, 17, 200, 8191};
    for (int peak : peaks) {
        for (int length : {4, 8, 6, 32, 96}) {
            std::vector<int> q(length);
            std::uniform_int_distribution<int> value(-peak, peak);
            for (int &v : q) v = value(random);
            // Puts the peak, with a random sign, on some line, so that lowestCodebookFor is asked
            // about the magnitude really present.
            if (peak > 0) q[random() % length] = (random() & 1) ? peak : -peak;
            int all[kLastSpectrumCodebook + 1] = {};
            countAllCodebooks(q.data(), 0, length, all);
            // A silent band fits every codebook, so all of them from 1 up must be counted rather
            // than marked unusable.
            const int lowest = peak == 0 ? 1 : lowestCodebookFor(static_cast<unsigned>(peak));
            for (int book = 1; book <= kLastSpectrumCodebook; book++) {
                SCOPED_TRACE("peak " + std::to_string(peak) + " length " + std::to_string(length) +
                             " book " + std::to_string(book));
                if (book < lowest)
                    EXPECT_EQ(all[book], kUnusableCodebook);
                else
                    EXPECT_EQ(all[book], CalcBits(nullptr, book, q.data(), 0, length));
            }
            // The quick choice among a few candidates counts exactly what
            // CalcBits counts for the book it picks, never more than the
            // lowest usable book.
            int bits = -1;
            // bits starts at -1, so a call that returns without setting it cannot pass the zero
            // check for silent bands.
            const int book = cheapestCodebook(q.data(), 0, length, &bits);
            if (peak == 0) {
                EXPECT_EQ(book, 0);
                EXPECT_EQ(bits, 0);
                // Codebook 0 is below the lowest counted book, so the bounds that follow do not
                // apply to a silent band.
                continue;
            }
            EXPECT_GE(book, lowest);
            EXPECT_EQ(bits, CalcBits(nullptr, book, q.data(), 0, length)) << "book " << book;
            EXPECT_LE(bits, CalcBits(nullptr, lowest, q.data(), 0, length));
        }
    }
}

} // namespace
