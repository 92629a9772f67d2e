// Sample-rate table, rate utilities and channel element assignment.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <utility>
#include <vector>

#include "core/channel_element.h"
#include "core/sample_rate_table.h"

namespace {

// Pins down the sample-rate table, the rate helpers and the assignment of channels to coded
// elements. The table tests address rows by index, highest rate first, and GetSRIndex is held to
// the same numbering. The layout tests let GetChannelInfo fill an array with one entry per channel
// and read the entries back: small counts are compared with layouts written out letter by letter,
// large ones are checked for tags that do not collide.
TEST(SampleRateTable, RowsCoverWholeBlocks) {
    const int longCounts[12] = {41, 41, 47, 49, 49, 51, 47, 47, 43, 43, 43, 40};
    const int shortCounts[12] = {12, 12, 12, 14, 14, 14, 15, 15, 15, 15, 15, 15};
    const int rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                           24000, 22050, 16000, 12000, 11025, 8000};
    for (int i = 0; i < 12; i++) {
        const SampleRateInfo &r = kSampleRateTable[i];
        SCOPED_TRACE(r.rate);
        EXPECT_EQ(r.rate, rates[i]);
        EXPECT_EQ(r.longBandCount, longCounts[i]);
        EXPECT_EQ(r.shortBandCount, shortCounts[i]);
        // The sums run over the whole arrays, not just the counted bands, so a stray width past
        // the band count upsets the total. A long block has 1024 lines and a short one 128, an
        // eighth of that.
        EXPECT_EQ(std::accumulate(r.longWidths, r.longWidths + 51, 0), 1024);
        EXPECT_EQ(std::accumulate(r.shortWidths, r.shortWidths + 15, 0), 128);
        for (int b = 0; b < r.longBandCount; b++) EXPECT_GT(r.longWidths[b], 0);
        for (int b = 0; b < r.shortBandCount; b++) EXPECT_GT(r.shortWidths[b], 0);
        for (int b = 0; b < r.longBandCount; b++) EXPECT_EQ(r.longWidths[b] % 4, 0);
    }
    // Row 12 ends the table: a rate of -1 and no bands.
    EXPECT_EQ(kSampleRateTable[12].rate, -1);
    EXPECT_EQ(kSampleRateTable[12].longBandCount, 0);
}

TEST(SampleRateTable, RatesWithTheSameBandsShareWidths) {
    auto sameLong = [](int a, int b) {
        return std::memcmp(kSampleRateTable[a].longWidths, kSampleRateTable[b].longWidths,
                           sizeof kSampleRateTable[a].longWidths) == 0;
    };
    auto sameShort = [](int a, int b) {
        return std::memcmp(kSampleRateTable[a].shortWidths, kSampleRateTable[b].shortWidths,
                           sizeof kSampleRateTable[a].shortWidths) == 0;
    };
    EXPECT_TRUE(sameLong(0, 1));
    EXPECT_TRUE(sameLong(3, 4));
    EXPECT_TRUE(sameLong(6, 7));
    EXPECT_TRUE(sameLong(8, 9) && sameLong(9, 10));
    // Here the band counts already differ, 49 against 51.
    EXPECT_FALSE(sameLong(4, 5));
    // Short widths are shared in other groups than long ones: row 2 joins rows 0 and 1 with 12
    // short bands, though it has 47 long bands to their 41.
    EXPECT_TRUE(sameShort(0, 1) && sameShort(1, 2));
    EXPECT_TRUE(sameShort(3, 4) && sameShort(4, 5));
    EXPECT_TRUE(sameShort(6, 7));
    EXPECT_TRUE(sameShort(8, 9) && sameShort(9, 10));
    // Both rows have 15 short bands that add up to 128, so nothing but the single widths tells
    // them apart.
    EXPECT_FALSE(sameShort(10, 11));
    // Spot checks against the standard's offsets (44.1 kHz long band 40
    // starts at line 672, 8 kHz long band 1 at line 12).
    EXPECT_EQ(
        std::accumulate(kSampleRateTable[4].longWidths, kSampleRateTable[4].longWidths + 40, 0),
        672);
    EXPECT_EQ(kSampleRateTable[11].longWidths[0], 12);
    EXPECT_EQ(kSampleRateTable[4].longWidths[48], 96);
    EXPECT_EQ(kSampleRateTable[7].shortWidths[14], 20);
}

// Pairs of neighbouring rates sit on both sides of a threshold: 46009 still counts as 48000 (index
// 3), 46008 as 44100 (index 4). Rates above the table take the first row, and 0 takes the last.
TEST(RateUtilities, SamplingFrequencyIndex) {
    const struct {
        uint32_t rate;
        int index;
    } cases[] = {{96000, 0},  {92017, 0}, {92016, 1}, {200000, 0}, {88200, 1},
                 {64000, 2},  {48000, 3}, {46009, 3}, {46008, 4},  {44100, 4},
                 {32000, 5},  {24000, 6}, {22050, 7}, {16000, 8},  {12000, 9},
                 {11025, 10}, {9391, 10}, {9390, 11}, {8000, 11},  {0, 11}};
    for (const auto &c : cases) EXPECT_EQ(GetSRIndex(c.rate), c.index) << c.rate;
}

TEST(RateUtilities, BitRatesAndBudgets) {
    // 6144 bits for each frame of 1024 samples: 6144 * 44100 / 1024 = 264600.
    EXPECT_EQ(MaxBitrate(44100), 264600u);
    EXPECT_EQ(MaxBitrate(48000), 288000u);
    EXPECT_EQ(MinBitrate(), 8000u);
    // A frame at 64000 bit/s has 64000 * 1024 / 44100, about 1486 bits; 6144 - 1486 leaves 4658.
    EXPECT_EQ(MaxBitresSize(64000, 44100), 4658);
    EXPECT_EQ(BitAllocation(0, 0), 0);
    // The same demand is granted 90 or 300 bits depending on the second argument. Whatever the
    // demand, the grant stays between 0 and 6144.
    EXPECT_EQ(BitAllocation(100, 0), 90);
    EXPECT_EQ(BitAllocation(100, 1), 300);
    EXPECT_EQ(BitAllocation(1e9, 0), 6144);
    EXPECT_EQ(BitAllocation(-5, 0), 0);
    EXPECT_EQ(GetMaxPredSfb(4), 40);
    EXPECT_EQ(GetMaxPredSfb(11), 34);
    // The end row and indices outside the table give 0 instead of reading past the array.
    EXPECT_EQ(GetMaxPredSfb(12), 0);
    EXPECT_EQ(GetMaxPredSfb(13), 0);
    EXPECT_EQ(GetMaxPredSfb(-1), 0);
    const int expected[13] = {33, 33, 38, 40, 40, 40, 41, 41, 37, 37, 37, 34, 0};
    for (int i = 0; i < 13; i++) EXPECT_EQ(MaxPredSfb[i], expected[i]);
}

// One expected element per coded channel: kind S (single), L (LFE), P (pair
// leader), p (pair second); tag; partner.
struct LayoutCase {
    int channels;
    int useLfe;
    // One letter per channel, so the string must be at least as long as the channel count.
    const char *kinds;
    std::vector<int> tags; // tag of S, L and P entries, in order
};

class ChannelLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ChannelLayouts, AssignsElements) {
    const LayoutCase &c = GetParam();
    ChannelElement e[64];
    // A pattern that is neither 0 nor 1 exposes fields that GetChannelInfo leaves unset, which
    // zeroed memory would hide.
    std::memset(e, 0x55, sizeof e);
    GetChannelInfo(e, c.channels, c.useLfe);
    // Moves on for S, L and P but not for p, so the tag list is shorter than the channel list
    // wherever there are pairs.
    size_t tag = 0;
    for (int i = 0; i < c.channels; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(e[i].present, 1);
        switch (c.kinds[i]) {
        case 'S':
        case 'L':
            EXPECT_EQ(e[i].cpe, 0);
            EXPECT_EQ(e[i].lfe, c.kinds[i] == 'L' ? 1 : 0);
            EXPECT_EQ(e[i].tag, c.tags[tag++]);
            break;
        case 'P':
            EXPECT_EQ(e[i].cpe, 1);
            EXPECT_EQ(e[i].leading, 1);
            EXPECT_EQ(e[i].partner, i + 1);
            EXPECT_EQ(e[i].commonWindow, 0);
            EXPECT_EQ(e[i].lfe, 0);
            EXPECT_EQ(e[i].tag, c.tags[tag++]);
            break;
        case 'p':
            EXPECT_EQ(e[i].cpe, 1);
            EXPECT_EQ(e[i].leading, 0);
            EXPECT_EQ(e[i].partner, i - 1);
            EXPECT_EQ(e[i].lfe, 0);
            break;
        }
    }
}

// Tags count from 0 separately for each kind, so in SPpL all three are 0. Without the LFE the last
// channel becomes a second single element with tag 1. Odd counts and counts below four get no LFE
// even when it is asked for.
INSTANTIATE_TEST_SUITE_P(Counts, ChannelLayouts,
                         ::testing::Values(LayoutCase{1, 1, "S", {0}}, LayoutCase{2, 1, "Pp", {0}},
                                           LayoutCase{3, 1, "SPp", {0, 0}},
                                           LayoutCase{4, 1, "SPpL", {0, 0, 0}},
                                           LayoutCase{4, 0, "SPpS", {0, 0, 1}},
                                           LayoutCase{5, 1, "SPpPp", {0, 0, 1}},
                                           LayoutCase{6, 1, "SPpPpL", {0, 0, 1, 0}},
                                           LayoutCase{6, 0, "SPpPpS", {0, 0, 1, 1}},
                                           LayoutCase{8, 1, "SPpPpPpL", {0, 0, 1, 2, 0}}));

TEST(ChannelLayouts, TagsStayDistinctBeyondSixteenPairs) {
    // Sixteen pairs take every pair tag; the channels after them are single
    // channel elements with their own tags, the last of an even count the LFE.
    for (int n : {34, 35, 47, 48}) {
        SCOPED_TRACE(n);
        for (int useLfe : {0, 1}) {
            ChannelElement e[64];
            std::memset(e, 0, sizeof e);
            GetChannelInfo(e, n, useLfe);
            std::vector<std::pair<int, int>> seen; // (kind, tag) of every element
            for (int i = 0; i < n; i++) {
                ASSERT_EQ(e[i].present, 1);
                // The second channel of a pair belongs to its leader's element and would otherwise
                // count as a duplicate.
                if (e[i].cpe && !e[i].leading) continue;
                // Tags must differ within a kind only, so the kind is part of the key.
                const int kind = e[i].cpe ? 1 : (e[i].lfe ? 3 : 0);
                ASSERT_GE(e[i].tag, 0);
                // 48 channels without an LFE use the range up: channel 0 and channels 33 to 47 are
                // 16 single elements.
                ASSERT_LT(e[i].tag, 16);
                for (const auto &k : seen)
                    ASSERT_FALSE(k.first == kind && k.second == e[i].tag) << i;
                seen.push_back({kind, e[i].tag});
            }
            // Pair leaders sit at the odd channels 1 to 31, their partners right after them.
            for (int p = 0; p < 16; p++) EXPECT_EQ(e[1 + 2 * p].cpe, 1);
            EXPECT_EQ(e[n - 1].lfe, useLfe && n % 2 == 0 ? 1 : 0);
            if (n > 34) {
                EXPECT_EQ(e[33].cpe, 0);
            }
        }
    }
}

} // namespace
