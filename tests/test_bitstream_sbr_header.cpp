// The replication header as written into its fill element: every field at
// its place, the two groups of extra fields present exactly when one of
// their values differs from what a decoder assumes without them; and the
// band layouts the frequency scales give, as a decoder derives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/bit_stream.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_writer.h"
#include "support/bit_reader.h"

namespace {

// A frame of one single-channel element with a header and one flat
// envelope, so that everything after the header codes in a few bits.
SbrElementFrame frameWith(const SbrHeader &header) {
    SbrElementFrame f{};
    f.present = 1;
    f.sendHeader = 1;
    f.header = header;
    f.envelopeBands = 4;
    f.noiseBands = 1;
    f.channels[0].envelopeCount = 1;
    f.channels[0].noiseCount = 1;
    return f;
}

struct ReadHeader {
    SbrHeader h;
    int scaleGroup, limiterGroup;
};

// Reads the fill element's head and the header that follows it.
ReadHeader readBack(const std::vector<unsigned char> &bytes, int bits) {
    BitReader r(bytes.data(), bytes.size());
    EXPECT_EQ(r.read(3), 6u); // fill element
    const uint32_t count = r.read(4);
    EXPECT_EQ(8 * static_cast<int>(count) + 7, bits) << "the count covers the payload";
    EXPECT_EQ(r.read(4), 13u); // replication data
    EXPECT_EQ(r.read(1), 1u);  // a header follows
    ReadHeader out{};
    SbrHeader &h = out.h;
    h = kSbrDefaultHeader;
    h.ampRes = static_cast<int>(r.read(1));
    h.startFreq = static_cast<int>(r.read(4));
    h.stopFreq = static_cast<int>(r.read(4));
    h.xoverBand = static_cast<int>(r.read(3));
    EXPECT_EQ(r.read(2), 0u); // reserved
    out.scaleGroup = static_cast<int>(r.read(1));
    out.limiterGroup = static_cast<int>(r.read(1));
    if (out.scaleGroup) {
        h.freqScale = static_cast<int>(r.read(2));
        h.alterScale = static_cast<int>(r.read(1));
        h.noiseBands = static_cast<int>(r.read(2));
    }
    if (out.limiterGroup) {
        h.limiterBands = static_cast<int>(r.read(2));
        h.limiterGains = static_cast<int>(r.read(2));
        h.interpolFreq = static_cast<int>(r.read(1));
        h.smoothingMode = static_cast<int>(r.read(1));
    }
    return out;
}

TEST(SbrHeaderWriter, SendsEachExtraGroupOnlyWhenItDiffersFromTheDefaults) {
    struct Case {
        const char *what;
        SbrHeader header;
        int scaleGroup, limiterGroup;
    };
    const Case cases[] = {
        {"defaults", {0, 5, 9, 0, 2, 1, 2, 2, 2, 1, 1}, 0, 0},
        {"3 dB steps, other layout", {1, 15, 13, 7, 2, 1, 2, 2, 2, 1, 1}, 0, 0},
        {"frequency scale", {1, 7, 8, 0, 3, 1, 2, 2, 2, 1, 1}, 1, 0},
        {"alter scale off", {0, 7, 8, 0, 2, 0, 2, 2, 2, 1, 1}, 1, 0},
        {"noise bands", {0, 7, 8, 0, 2, 1, 0, 2, 2, 1, 1}, 1, 0},
        {"limiter bands", {0, 7, 8, 0, 2, 1, 2, 3, 2, 1, 1}, 0, 1},
        {"limiter gains", {0, 7, 8, 0, 2, 1, 2, 2, 3, 1, 1}, 0, 1},
        {"no interpolation", {0, 7, 8, 0, 2, 1, 2, 2, 2, 0, 1}, 0, 1},
        {"smoothing", {0, 7, 8, 0, 2, 1, 2, 2, 2, 1, 0}, 0, 1},
        {"both groups", {1, 12, 9, 1, 1, 0, 3, 0, 0, 0, 0}, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const SbrElementFrame f = frameWith(k.header);
        std::vector<unsigned char> bytes(64, 0);
        BitStream s;
        startBitStream(&s, static_cast<int>(bytes.size()), bytes.data());
        const int bits = writeSbrFill(f, &s, 1);
        EXPECT_EQ(bits, writeSbrFill(f, nullptr, 0)) << "counting and writing agree";
        const ReadHeader got = readBack(bytes, bits);
        EXPECT_EQ(got.scaleGroup, k.scaleGroup);
        EXPECT_EQ(got.limiterGroup, k.limiterGroup);
        const SbrHeader &h = got.h, &w = k.header;
        EXPECT_EQ(h.ampRes, w.ampRes);
        EXPECT_EQ(h.startFreq, w.startFreq);
        EXPECT_EQ(h.stopFreq, w.stopFreq);
        EXPECT_EQ(h.xoverBand, w.xoverBand);
        EXPECT_EQ(h.freqScale, w.freqScale);
        EXPECT_EQ(h.alterScale, w.alterScale);
        EXPECT_EQ(h.noiseBands, w.noiseBands);
        EXPECT_EQ(h.limiterBands, w.limiterBands);
        EXPECT_EQ(h.limiterGains, w.limiterGains);
        EXPECT_EQ(h.interpolFreq, w.interpolFreq);
        EXPECT_EQ(h.smoothingMode, w.smoothingMode);
    }
}

// The master table of each frequency scale: contiguous bands from the start
// to the stop band whose widths never shrink going up within a region, as
// many in the lower region (start .. twice the start) as the scale's bands
// per octave say, and noise bands from their own count per octave.
TEST(SbrFrequencyBands, FrequencyScalesGiveTheirBandsPerOctave) {
    struct Case {
        int freqScale, alterScale, noiseBands;
        int lowerRegionBands; // bands per octave of the scale
    };
    const Case cases[] = {{1, 1, 2, 12}, {2, 1, 2, 10}, {3, 1, 1, 8}, {3, 0, 3, 8}, {2, 0, 0, 10}};
    constexpr int kFs = 48000;
    for (const Case &k : cases) {
        SCOPED_TRACE("frequency scale " + std::to_string(k.freqScale) + ", alter scale " +
                     std::to_string(k.alterScale) + ", noise bands " +
                     std::to_string(k.noiseBands));
        SbrHeader h = kSbrDefaultHeader;
        h.startFreq = 7; // 15 QMF bands at 48 kHz
        h.stopFreq = 9;  // 45
        h.freqScale = k.freqScale;
        h.alterScale = k.alterScale;
        h.noiseBands = k.noiseBands;
        SbrBands b;
        ASSERT_TRUE(buildSbrBands(kFs, h, &b));
        ASSERT_EQ(b.k0, 15);
        ASSERT_EQ(b.k2, 45);
        EXPECT_EQ(b.master[0], b.k0);
        EXPECT_EQ(b.master[b.masterCount], b.k2);
        int lower = 0;
        for (int i = 0; i < b.masterCount; i++) {
            EXPECT_GT(b.master[i + 1], b.master[i]);
            if (b.master[i + 1] <= 2 * b.k0) lower++;
        }
        EXPECT_EQ(lower, k.lowerRegionBands);
        const int expectedNoise =
            std::max(1, static_cast<int>(std::lround(k.noiseBands * std::log2(45.0 / 15.0))));
        EXPECT_EQ(b.noiseCount, expectedNoise);
        EXPECT_EQ(b.noise[0], b.kx);
        EXPECT_EQ(b.noise[b.noiseCount], b.k2);
    }
    // The linear scale is not built.
    SbrHeader linear = kSbrDefaultHeader;
    linear.startFreq = 7;
    linear.stopFreq = 9;
    linear.freqScale = 0;
    SbrBands b;
    EXPECT_FALSE(buildSbrBands(kFs, linear, &b));
}

} // namespace

namespace {

// The frame writer reaches the replication data through the extension the
// replication side gives: after the element whose first channel is i it
// writes frames[i]'s fill element, exactly as writeSbrFill does, and nothing
// after an element without replication data.
TEST(SbrFrameExtension, WritesEachPresentElementsFillAndNothingElse) {
    SbrElementFrame frames[3] = {frameWith({0, 5, 9, 0, 2, 1, 2, 2, 2, 1, 1}), SbrElementFrame{},
                                 frameWith({1, 12, 9, 1, 1, 0, 3, 0, 0, 0, 0})};
    const FrameExtension extension = sbrFrameExtension(frames);
    for (int element = 0; element < 3; element++) {
        SCOPED_TRACE(element);
        std::vector<unsigned char> got(64, 0), expected(64, 0);
        BitStream s, e;
        startBitStream(&s, static_cast<int>(got.size()), got.data());
        startBitStream(&e, static_cast<int>(expected.size()), expected.data());
        const int bits = extension.write(extension.context, element, &s, 1);
        EXPECT_EQ(bits, extension.write(extension.context, element, nullptr, 0))
            << "counting and writing agree";
        EXPECT_EQ(bits, s.bitsWritten);
        const int expectedBits = frames[element].present ? writeSbrFill(frames[element], &e, 1) : 0;
        EXPECT_EQ(bits, expectedBits);
        EXPECT_EQ(got, expected);
    }
}

} // namespace
