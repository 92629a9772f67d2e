// Mid/side coding: the per-band decision rule, the pairs it applies to, and
// the exact inverse on reconstructed spectra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "nuboenc.h"
#include "support/band_tables.h"
#include "support/signals.h"

namespace {

using testbands::kLongBands44k;
using testbands::kLongOffsets44k;

// Long band edges at 44100 Hz.

struct Pair {
    // Zeroed allocation gives the coders the same block type until a test changes one, which a
    // pair needs to share a window. Each coder's requantized pointer aims into the vectors filled
    // just above, so those must not be resized afterwards.
    Pair(int channels = 2) : n(channels) {
        coders.reset(static_cast<ChannelCoder *>(std::calloc(n, sizeof(ChannelCoder))));
        elements.assign(n, ChannelElement{});
        spectra.assign(n, std::vector<double>(2048, 0.0));
        requantized.assign(n, std::vector<double>(1024, 0.0));
        for (int i = 0; i < n; i++) {
            elements[i].present = 1;
            coder(i).requantized = requantized[i].data();
            coder(i).bandCount = coder(i).maxSfb = kLongBands44k;
            for (int b = 0; b <= kLongBands44k; b++) coder(i).bandOffsets[b] = kLongOffsets44k[b];
        }
    }
    // The coders are one block held by a non-array unique_ptr, which has no index operator, hence
    // the raw pointer.
    ChannelCoder &coder(int i) { return coders.get()[i]; }
    // Links the two elements both ways but marks only the lead as leading. Channels never passed
    // here keep cpe at zero and so count as unpaired.
    void makePair(int lead, int second) {
        elements[lead].cpe = elements[second].cpe = 1;
        elements[lead].leading = 1;
        elements[lead].partner = second;
        elements[second].partner = lead;
    }
    // The pointer table is rebuilt on each call, and MSEncode rewrites the spectra in place. A
    // test that needs the left/right input afterwards must copy it first.
    void encode(int allow = 1) {
        std::vector<double *> ptrs(n);
        for (int i = 0; i < n; i++) ptrs[i] = spectra[i].data();
        MSEncode(coders.get(), elements.data(), ptrs.data(), n, allow);
    }
    // Memory from calloc has to go back through free; the default deleter would call delete on it.
    struct Free {
        void operator()(ChannelCoder *p) const { std::free(p); }
    };
    int n;
    std::unique_ptr<ChannelCoder, Free> coders;
    std::vector<ChannelElement> elements;
    std::vector<std::vector<double>> spectra;
    std::vector<std::vector<double>> requantized;
};

// A pair whose first band holds the given lines (band 0 gets a custom width).
struct BandCase {
    const char *name;
    // Four lines for each channel, the width of band 0.
    std::vector<double> left, right;
    int expectMidSide;
};

// The cases fit one rule: mid/side wins only if both the smaller energy and the smaller peak of
// mid and side are strictly below those of left and right. For the disjoint lines, left and right
// have energy 16 and peak 4, while mid (2, 2) and side (2, -2) have energy 8 and peak 2, so
// mid/side wins. For the much weaker channel, the smaller energy is 1 against 6.5 for mid and
// side, so left/right stays.
TEST(MidSide, DecisionRuleOnSingleBands) {
    const BandCase cases[] = {
        {"identical channels go to mid/side", {3, -1, 2, 5}, {3, -1, 2, 5}, 1},
        {"opposite channels go to mid/side", {3, -1, 2, 5}, {-3, 1, -2, -5}, 1},
        {"silent right channel stays left/right", {3, -1, 2, 5}, {0, 0, 0, 0}, 0},
        {"silent left channel stays left/right", {0, 0, 0, 0}, {1, 2, 3, 4}, 0},
        {"both silent stay left/right", {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
        // energies 65/21 against 21/22: tie of the minima, peaks 4 > 3
        {"energy tie stays left/right", {-6, -5, -2, 0}, {-2, 1, 4, 0}, 0},
        // energies 2/2 against 1/1, peaks 1/1 against 1/1
        {"peak tie stays left/right", {1, 1, 0, 0}, {1, -1, 0, 0}, 0},
        {"disjoint lines of equal strength go to mid/side", {4, 0, 0, 0}, {0, 4, 0, 0}, 1},
        {"a much weaker channel stays left/right", {5, 0, 0, 0}, {0, 0, 0, 1}, 0},
    };
    for (const BandCase &c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.makePair(0, 1);
        for (int k = 0; k < 4; k++) {
            pair.spectra[0][k] = c.left[k];
            pair.spectra[1][k] = c.right[k];
        }
        pair.encode();
        EXPECT_EQ(pair.elements[0].commonWindow, 1);
        // The mask is present even when no band ends up in mid/side; the choice itself is read
        // from msUsed, which both elements carry alike.
        EXPECT_EQ(pair.elements[0].msMaskPresent, 1);
        EXPECT_EQ(pair.elements[1].msMaskPresent, 1);
        EXPECT_EQ(pair.elements[0].msUsed[0], c.expectMidSide);
        EXPECT_EQ(pair.elements[1].msUsed[0], c.expectMidSide);
        for (int k = 0; k < 4; k++) {
            const double l = c.left[k], r = c.right[k];
            // Exact comparison works because sums and halves of these small integers have no
            // rounding in binary.
            EXPECT_EQ(pair.spectra[0][k], c.expectMidSide ? (l + r) * 0.5 : l);
            EXPECT_EQ(pair.spectra[1][k], c.expectMidSide ? (l - r) * 0.5 : r);
        }
        // Every other band is silent in both channels and stays left/right.
        for (int b = 1; b < kLongBands44k; b++) EXPECT_EQ(pair.elements[0].msUsed[b], 0) << b;
    }
}

TEST(MidSide, IdenticalBandLeavesPartnerZero) {
    Pair pair;
    pair.makePair(0, 1);
    testsig::Noise noise(7);
    for (int k = 96; k < 108; k++) pair.spectra[0][k] = pair.spectra[1][k] = 1000 * noise.next();
    pair.encode();
    EXPECT_EQ(pair.elements[0].msUsed[17], 1);
    for (int k = 96; k < 108; k++) EXPECT_EQ(pair.spectra[1][k], 0.0);
}

TEST(MidSide, RoundTripRestoresLeftAndRight) {
    Pair pair;
    pair.makePair(0, 1);
    testsig::Noise noise(3);
    // Alternate bands of strongly correlated and of independent content.
    for (int b = 0; b < kLongBands44k; b++) {
        // In even bands the common part cancels in the side, leaving only the small 50-scale
        // differences. In odd bands the right channel is far weaker than left, and mid and side
        // would each carry about half of left, so left/right stays cheaper.
        for (int k = kLongOffsets44k[b]; k < kLongOffsets44k[b + 1]; k++) {
            const double common = 2000 * noise.next();
            if (b % 2 == 0) {
                pair.spectra[0][k] = common + 50 * noise.next();
                pair.spectra[1][k] = common + 50 * noise.next();
            } else {
                pair.spectra[0][k] = 3000 * noise.next();
                pair.spectra[1][k] = 40 * noise.next();
            }
        }
    }
    const auto left = pair.spectra[0];
    const auto right = pair.spectra[1];
    pair.encode();
    int midSide = 0;
    for (int b = 0; b < kLongBands44k; b++) midSide += pair.elements[0].msUsed[b];
    EXPECT_GT(midSide, 10);
    EXPECT_LT(midSide, kLongBands44k);
    for (int b = 0; b < kLongBands44k; b += 2) EXPECT_EQ(pair.elements[0].msUsed[b], 1) << b;
    for (int b = 1; b < kLongBands44k; b += 2) EXPECT_EQ(pair.elements[0].msUsed[b], 0) << b;

    // Copying the coded spectra unchanged stands in for a quantizer without loss, so any
    // difference left comes from the transform and its inverse.
    for (int k = 0; k < 1024; k++) {
        pair.requantized[0][k] = pair.spectra[0][k];
        pair.requantized[1][k] = pair.spectra[1][k];
    }
    MSReconstruct(pair.coders.get(), pair.elements.data(), pair.n);
    for (int k = 0; k < 1024; k++) {
        // The tolerance is absolute near zero and relative for large lines: about 2e-6 for a value
        // of 2000.
        EXPECT_NEAR(pair.requantized[0][k], left[k], 1e-9 * (1 + std::fabs(left[k])));
        EXPECT_NEAR(pair.requantized[1][k], right[k], 1e-9 * (1 + std::fabs(right[k])));
    }
}

TEST(MidSide, ReconstructUsesBandsAfterQuantization) {
    Pair pair;
    pair.makePair(0, 1);
    // Identical, nonzero lines put each band into mid/side, so the band count alone decides where
    // the inverse stops.
    for (int k = 0; k < 1024; k++) pair.spectra[0][k] = pair.spectra[1][k] = 100.0 + k;
    pair.encode();
    // The quantizer trimmed the pair to 10 bands: lines above stay as they are.
    pair.coder(0).bandCount = pair.coder(0).maxSfb = 10;
    for (int k = 0; k < 1024; k++) {
        pair.requantized[0][k] = 2.0;
        pair.requantized[1][k] = 1.0;
    }
    MSReconstruct(pair.coders.get(), pair.elements.data(), pair.n);
    for (int k = 0; k < 1024; k++) {
        const bool inside = k < kLongOffsets44k[10];
        // Inside the ten bands the inverse gives 2 + 1 = 3 and 2 - 1 = 1. The second channel reads
        // 1 on both sides of the edge, so it is the first that shows where the inverse stopped.
        EXPECT_EQ(pair.requantized[0][k], inside ? 3.0 : 2.0) << k;
        EXPECT_EQ(pair.requantized[1][k], inside ? 1.0 : 1.0) << k;
    }
}

TEST(MidSide, PairsThatCannotShareAWindowAreUntouched) {
    struct Case {
        const char *name;
        int allow;
        int secondBlockType;
    };
    const Case cases[] = {{"mid/side not allowed", 0, ONLY_LONG_SEQUENCE},
                          {"block types differ", 1, LONG_START_SEQUENCE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        pair.makePair(0, 1);
        pair.coder(1).blockType = c.secondBlockType;
        // Marks left from an earlier frame have to be cleared by the encoder, not merely left
        // unset.
        pair.elements[0].msMaskPresent = pair.elements[1].msMaskPresent = 1; // stale
        // Identical channels would surely go to mid/side if the pair were processed, so unchanged
        // spectra show that it was skipped.
        for (int k = 0; k < 1024; k++) pair.spectra[0][k] = pair.spectra[1][k] = 10.0 + k;
        const auto before = pair.spectra;
        pair.encode(c.allow);
        EXPECT_EQ(pair.elements[0].commonWindow, 0);
        EXPECT_EQ(pair.elements[0].msMaskPresent, 0);
        EXPECT_EQ(pair.elements[1].msMaskPresent, 0);
        EXPECT_EQ(pair.spectra, before);
    }
}

TEST(MidSide, SingleAndLfeChannelsAreNeverTouched) {
    // Channel 0 single, 1 and 2 a pair, 3 an LFE channel.
    Pair pair(4);
    // The pair starts at an odd index, so pairing has to follow the element links and not the
    // channel position.
    pair.makePair(1, 2);
    pair.elements[3].lfe = 1;
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 1024; k++) pair.spectra[i][k] = 7.0 + k;
    // The value 5 is neither 0 nor 1, so either a set or a clear of the mask would show. Unlike a
    // refused pair, these channels do not even get their mask cleared.
    pair.elements[0].msMaskPresent = pair.elements[3].msMaskPresent = 5; // marker
    pair.encode();
    EXPECT_EQ(pair.elements[0].msMaskPresent, 5);
    EXPECT_EQ(pair.elements[3].msMaskPresent, 5);
    EXPECT_EQ(pair.elements[0].commonWindow, 0);
    for (int k = 0; k < 1024; k++) {
        EXPECT_EQ(pair.spectra[0][k], 7.0 + k);
        EXPECT_EQ(pair.spectra[3][k], 7.0 + k);
        EXPECT_EQ(pair.spectra[1][k], 7.0 + k); // mid of identical channels
        EXPECT_EQ(pair.spectra[2][k], 0.0);     // their side
    }
    EXPECT_EQ(pair.elements[1].msMaskPresent, 1);
}

TEST(MidSide, ShortBlocksUseTheGroupedBandLayout) {
    Pair pair;
    pair.makePair(0, 1);
    for (int i = 0; i < 2; i++) {
        ChannelCoder &c = pair.coder(i);
        c.blockType = EIGHT_SHORT_SEQUENCE;
        // 14 bands of one group of eight windows: each band 8 times its width.
        const int widths[14] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16};
        c.bandCount = c.maxSfb = 14;
        c.bandOffsets[0] = 0;
        // The offsets run 0, 32, 64, 96, 128, 160 for the first five bands. The widths add up to
        // 128, and eight windows make 1024, which the assertion below confirms before the layout
        // is used.
        for (int b = 0; b < 14; b++) c.bandOffsets[b + 1] = c.bandOffsets[b] + 8 * widths[b];
    }
    ASSERT_EQ(pair.coder(0).bandOffsets[14], 1024);
    testsig::Noise noise(11);
    for (int k = 0; k < 1024; k++) {
        pair.spectra[0][k] = 100 * noise.next();
        pair.spectra[1][k] = k < 160 ? pair.spectra[0][k] : 100 * noise.next();
    }
    pair.encode();
    // The flags are indexed by grouped band, so five entries cover all eight windows.
    for (int b = 0; b < 5; b++) EXPECT_EQ(pair.elements[0].msUsed[b], 1) << b; // lines < 160
    for (int k = 0; k < 160; k++) EXPECT_EQ(pair.spectra[1][k], 0.0);
}

} // namespace
