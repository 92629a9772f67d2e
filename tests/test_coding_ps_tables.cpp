// The parametric stereo tables as generated: every Huffman table is a
// complete prefix code (each sequence of bits decodes to exactly one
// difference), the quantisation grids run monotonically from equal
// channels and full coherence, the hybrid prototypes are symmetric with the
// zero taps of their split, and every parameter band gets sub-bands.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

#include "ps/ps_huffman.h"
#include "core/ps_tables.h"

namespace {

TEST(PsTables, HuffmanTablesAreCompletePrefixCodes) {
    struct Table {
        const char *what;
        const SbrHuffmanTable &table;
        int offset;
    };
    const Table tables[] = {
        {"iid frequency coarse", kPsIidFreqCoarse, 14},
        {"iid time coarse", kPsIidTimeCoarse, 14},
        {"iid frequency fine", kPsIidFreqFine, 30},
        {"iid time fine", kPsIidTimeFine, 30},
        {"icc frequency", kPsIccFreq, 7},
        {"icc time", kPsIccTime, 7},
    };
    for (const Table &t : tables) {
        SCOPED_TRACE(t.what);
        EXPECT_EQ(t.table.offset, t.offset);
        EXPECT_EQ(t.table.count, 2 * t.offset + 1);
        double kraft = 0.0;
        std::set<std::string> words;
        for (int i = 0; i < t.table.count; i++) {
            const SbrCodeword &w = t.table.codes[i];
            ASSERT_GE(w.length, 1);
            ASSERT_LE(w.length, 32);
            EXPECT_LT(uint64_t(w.code), uint64_t(1) << w.length) << i;
            std::string bits;
            for (int b = w.length - 1; b >= 0; b--) bits += ((w.code >> b) & 1) ? '1' : '0';
            words.insert(bits);
            kraft += 1.0 / double(uint64_t(1) << w.length);
        }
        EXPECT_EQ(words.size(), size_t(t.table.count));
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        // No word is the start of another.
        for (const std::string &a : words)
            for (const std::string &b : words)
                if (a != b) {
                    EXPECT_NE(b.compare(0, a.size(), a), 0) << a << " starts " << b;
                }
        // The shortest word codes "no change".
        SbrCodeword zero{0, 0};
        ASSERT_TRUE(sbrCodeword(t.table, 0, &zero));
        for (int i = 0; i < t.table.count; i++) EXPECT_LE(zero.length, t.table.codes[i].length);
    }
}

TEST(PsTables, GridsRunFromEqualAndCoherent) {
    EXPECT_EQ(kPsIidGridDb[0], 0.0);
    EXPECT_EQ(kPsIidGridDb[kPsLargestIid], 25.0);
    for (int i = 1; i < kPsIidSteps; i++) EXPECT_GT(kPsIidGridDb[i], kPsIidGridDb[i - 1]);
    EXPECT_EQ(kPsIccGrid[0], 1.0);
    EXPECT_EQ(kPsIccGrid[kPsIccSteps - 1], -1.0);
    for (int i = 1; i < kPsIccSteps; i++) EXPECT_LT(kPsIccGrid[i], kPsIccGrid[i - 1]);
}

TEST(PsTables, HybridPrototypesAndBandMap) {
    for (int n = 0; n < kPsHybridTaps; n++) {
        EXPECT_EQ(kPsHybridEightTaps[n], kPsHybridEightTaps[kPsHybridTaps - 1 - n]);
        EXPECT_EQ(kPsHybridTwoTaps[n], kPsHybridTwoTaps[kPsHybridTaps - 1 - n]);
        // The two-way split: taps an even distance from the centre are zero.
        if (n != 6 && (n - 6) % 2 == 0) {
            EXPECT_EQ(kPsHybridTwoTaps[n], 0.0) << n;
        }
    }
    EXPECT_EQ(kPsHybridEightTaps[6], 1.0 / 8);
    EXPECT_EQ(kPsHybridTwoTaps[6], 1.0 / 2);
    std::set<int> bands;
    for (int k = 0; k < kPsHybridSubbands; k++) {
        ASSERT_GE(kPsBandOfSubband[k], 0);
        ASSERT_LT(kPsBandOfSubband[k], kPsParameterBands);
        bands.insert(kPsBandOfSubband[k]);
        // Above QMF band 0's sub-bands the bands rise with frequency.
        if (k > 6) {
            EXPECT_GE(kPsBandOfSubband[k], kPsBandOfSubband[k - 1]) << k;
        }
    }
    EXPECT_EQ(bands.size(), size_t(kPsParameterBands));
}

} // namespace
