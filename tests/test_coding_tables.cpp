// The twelve Huffman codebooks: complete prefix codes with the standard's
// codeword lengths and contents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "coding/huffman.h"

namespace {

// Checks twelve Huffman tables in two ways: structurally, that each table's codewords form a
// complete prefix code, and by content, that chosen rows hold known values. The raw arrays are
// first copied into one uniform list, in table order, which the structural test walks and the row
// tests index by number. The last test covers the descriptors returned by spectrumCodebook, which
// exist for tables 1 to 11 only.
struct Codeword {
    uint32_t length;
    uint32_t code;
};

struct TableView {
    const char *name;
    std::vector<Codeword> rows;
    uint32_t expectedEntries;
    uint32_t expectedLongest;
};

// N is deduced from the array type, so the row count compared with expectedEntries is the array's
// real size. The braces also reject at compile time an element type that would narrow to uint32_t.
template <typename T, size_t N> std::vector<Codeword> rowsOf(const T (&table)[N][2]) {
    std::vector<Codeword> rows;
    for (size_t i = 0; i < N; i++) rows.push_back({table[i][0], table[i][1]});
    return rows;
}

// Order matters: lookup finds table n at position n - 1. Each call copies every table anew.
std::vector<TableView> allTables() {
    return {
        {"huff1", rowsOf(huff1), 81, 11},    {"huff2", rowsOf(huff2), 81, 9},
        {"huff3", rowsOf(huff3), 81, 16},    {"huff4", rowsOf(huff4), 81, 12},
        {"huff5", rowsOf(huff5), 81, 13},    {"huff6", rowsOf(huff6), 81, 11},
        {"huff7", rowsOf(huff7), 64, 12},    {"huff8", rowsOf(huff8), 64, 10},
        {"huff9", rowsOf(huff9), 169, 15},   {"huff10", rowsOf(huff10), 169, 12},
        {"huff11", rowsOf(huff11), 289, 12}, {"huff12", rowsOf(huff12), 121, 19},
    };
}

TEST(CodebookTables, EveryTableIsACompletePrefixCode) {
    for (const TableView &t : allTables()) {
        SCOPED_TRACE(t.name);
        ASSERT_EQ(t.rows.size(), t.expectedEntries);
        uint32_t longest = 0;
        uint64_t kraft = 0; // in units of 2^-32
        std::vector<uint64_t> leftAligned;
        for (const Codeword &c : t.rows) {
            // These bounds come first because the shifts below use 32 - length, which would wrap
            // around for a length above 32. A failed ASSERT ends the whole test, so later tables
            // go unchecked.
            ASSERT_GE(c.length, 1u);
            ASSERT_LE(c.length, 32u);
            ASSERT_LT(static_cast<uint64_t>(c.code), uint64_t{1} << c.length)
                << "codeword wider than its length";
            longest = std::max(longest, c.length);
            // A codeword of length L covers 2^(32-L) of the 2^32 possible 32-bit strings: length 1
            // adds 2^31, length 11 adds 2^21.
            kraft += uint64_t{1} << (32 - c.length);
            // Codeword bits at the top of 32 bits, length in the low bits, so
            // that sorting orders the codewords as bit strings.
            leftAligned.push_back((static_cast<uint64_t>(c.code) << (32 - c.length)) << 6 |
                                  c.length);
        }
        EXPECT_EQ(longest, t.expectedLongest);
        // The sum alone does not prove a prefix code: 0, 00 and 01 also add up to exactly 1. The
        // neighbour check below rules such sets out.
        EXPECT_EQ(kraft, uint64_t{1} << 32) << "Kraft sum is not exactly 1";

        // In lexicographic order a codeword that is a prefix of another is also
        // a prefix of its immediate successor.
        std::sort(leftAligned.begin(), leftAligned.end());
        // Writing i + 1 < size() instead of subtracting from the unsigned size keeps an empty list
        // from wrapping around.
        for (size_t i = 0; i + 1 < leftAligned.size(); i++) {
            const uint64_t a = leftAligned[i] >> 6, b = leftAligned[i + 1] >> 6;
            const uint32_t lenA = leftAligned[i] & 63;
            // Keeps the top lenA of 32 bits: for lenA = 3 this is 7 << 29, or 0xE0000000.
            const uint64_t mask = ((uint64_t{1} << lenA) - 1) << (32 - lenA);
            // Equal left-aligned codes sort by length, shorter first, so a prefix precedes its
            // extension; duplicates fail here too. The number printed is the position after
            // sorting, not the row in the table.
            EXPECT_NE(a & mask, b & mask) << "codeword " << i << " is a prefix of the next";
        }
    }
}

struct Row {
    int table; // 1..12
    int index;
    uint32_t length;
    uint32_t code;
};

// Table is 1-based and index 0-based, with no range check on either. The result is returned by
// value because the tables are local.
Codeword lookup(int table, int index) {
    const std::vector<TableView> tables = allTables();
    return tables[table - 1].rows[index];
}

TEST(CodebookTables, SampleRows) {
    const Row rows[] = {
        {1, 0, 11, 0x7F8}, {1, 40, 1, 0x0},      {11, 0, 4, 0x0},        {11, 288, 5, 0x4},
        {12, 60, 1, 0x0},  {12, 0, 18, 0x3FFE8}, {12, 120, 19, 0x7FFF3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "huff" << r.table << "[" << r.index << "]");
        const Codeword c = lookup(r.table, r.index);
        EXPECT_EQ(c.length, r.length);
        EXPECT_EQ(c.code, r.code);
    }
}

// Rows copied from the published codebooks, spread over every table.
TEST(CodebookTables, RowsMatchThePublishedCodebooks) {
    // These rows tie codewords to their indices, which the structural test cannot: swapping two
    // rows leaves a complete prefix code.
    const Row rows[] = {
        {1, 1, 9, 0x1f1},       {1, 26, 11, 0x7fb},   {1, 53, 9, 0x1f3},    {1, 79, 9, 0x1f7},
        {2, 0, 9, 0x1f3},       {2, 1, 7, 0x6f},      {2, 26, 9, 0x1f5},    {2, 40, 3, 0x0},
        {2, 53, 8, 0xf0},       {2, 79, 7, 0x6d},     {2, 80, 9, 0x1f6},    {3, 0, 1, 0x0},
        {3, 1, 4, 0x9},         {3, 26, 12, 0xff8},   {3, 40, 7, 0x74},     {3, 53, 12, 0xffc},
        {3, 79, 12, 0xff9},     {3, 80, 15, 0x7ffa},  {4, 1, 5, 0x16},      {4, 26, 11, 0x7fd},
        {4, 40, 4, 0x0},        {4, 53, 10, 0x3f9},   {4, 79, 10, 0x3f5},   {5, 0, 13, 0x1fff},
        {5, 1, 12, 0xff7},      {5, 26, 11, 0x7f3},   {5, 40, 1, 0x0},      {5, 53, 11, 0x7ec},
        {5, 79, 12, 0xffb},     {5, 80, 13, 0x1ffe},  {6, 1, 10, 0x3fd},    {6, 26, 9, 0x1f7},
        {6, 40, 4, 0x0},        {6, 53, 9, 0x1ec},    {6, 79, 10, 0x3fb},   {7, 0, 1, 0x0},
        {7, 1, 3, 0x5},         {7, 20, 8, 0xf1},     {7, 32, 8, 0xf3},     {7, 41, 8, 0xef},
        {7, 62, 12, 0xffc},     {7, 63, 12, 0xfff},   {8, 0, 5, 0xe},       {8, 1, 4, 0x5},
        {8, 20, 6, 0x2e},       {8, 32, 7, 0x71},     {8, 41, 7, 0x68},     {8, 62, 9, 0x1fc},
        {8, 63, 10, 0x3ff},     {9, 0, 1, 0x0},       {9, 1, 3, 0x5},       {9, 55, 9, 0x1e6},
        {9, 84, 12, 0xfcb},     {9, 111, 12, 0xfdb},  {9, 167, 14, 0x3ffd}, {9, 168, 15, 0x7fff},
        {10, 0, 6, 0x22},       {10, 1, 5, 0x8},      {10, 55, 6, 0x23},    {10, 84, 8, 0xda},
        {10, 111, 9, 0x1d6},    {10, 167, 12, 0xffc}, {10, 168, 12, 0xfff}, {11, 1, 5, 0x6},
        {11, 16, 10, 0x38e},    {11, 95, 9, 0x1ba},   {11, 144, 9, 0x1b1},  {11, 191, 10, 0x38a},
        {11, 272, 9, 0x1c2},    {11, 275, 8, 0x96},   {11, 287, 9, 0x18f},  {12, 1, 18, 0x3ffe6},
        {12, 39, 13, 0x1ff5},   {12, 59, 3, 0x4},     {12, 61, 4, 0xa},     {12, 79, 12, 0xff5},
        {12, 119, 19, 0x7fff4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "huff" << r.table << "[" << r.index << "]");
        const Codeword c = lookup(r.table, r.index);
        EXPECT_EQ(c.length, r.length);
        EXPECT_EQ(c.code, r.code);
    }
}

TEST(CodebookTables, LayoutsDescribeTheTables) {
    const int entries[] = {81, 81, 81, 81, 81, 81, 64, 64, 169, 169, 289};
    const int dimension[] = {4, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2};
    // The entry counts follow from these limits: an unsigned book has (largest + 1)^dimension
    // rows, as in 17^2 = 289 for book 11, and a signed one (2 * largest + 1)^dimension, as in 9^2
    // = 81 for book 5.
    const int largest[] = {1, 1, 2, 2, 4, 4, 7, 7, 12, 12, 16};
    for (int cb = 1; cb <= 11; cb++) {
        SCOPED_TRACE(cb);
        const SpectrumCodebook *book = spectrumCodebook(cb);
        ASSERT_NE(book, nullptr);
        EXPECT_EQ(book->entries, entries[cb - 1]);
        EXPECT_EQ(book->dimension, dimension[cb - 1]);
        EXPECT_EQ(book->largestIndex, largest[cb - 1]);
        EXPECT_EQ(book->isSigned, cb == 1 || cb == 2 || cb == 5 || cb == 6);
        EXPECT_EQ(book->hasEscape, cb == 11);
        // The largest index names the last row.
        int top[4] = {largest[cb - 1], largest[cb - 1], largest[cb - 1], largest[cb - 1]};
        // Four slots suffice for the largest dimension. For book 7, the pair (7, 7) must give 63.
        EXPECT_EQ(codebookIndex(book, top), entries[cb - 1] - 1);
    }
    EXPECT_EQ(spectrumCodebook(0), nullptr);
    EXPECT_EQ(spectrumCodebook(12), nullptr);
    EXPECT_EQ(spectrumCodebook(-1), nullptr);
    // Compares addresses, not contents, since books 1 to 6 all have 81 entries and the count
    // cannot tell them apart.
    EXPECT_EQ(spectrumCodebook(1)->table, huff1);
    EXPECT_EQ(spectrumCodebook(11)->table, huff11);
}

} // namespace
