// The command's reader of window sequences and shapes, run over frames the
// encoder made with known window decisions: forced long or short blocks in
// every channel of every layout, and switched blocks on attacks, with the
// tools that put data between one channel's ics_info and the next (separate
// windows in a pair, TNS, noise substitution, several elements). And its
// reader of high-efficiency frames' replication data: one payload per
// element, the header where the interface says it comes, and the bits
// those that a decoder-side reader reads in the frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../cli/frame_windows.h"
#include "nuboenc.h"
#include "sbr/sbr_frequency_bands.h"
#include "support/bit_reader.h"
#include "support/encode.h"
#include "support/frame_start.h"
#include "support/sbr_reader.h"
#include "support/signals.h"

namespace {

// Mono castanets: a quiet tone with decaying noise bursts.
std::vector<double> castanets(int length, double rate, uint32_t seed) {
    std::vector<double> x = testsig::sine(length, 330.0, rate, 2000.0);
    const std::vector<double> bursts =
        testsig::clicks(length, 5000 + int(seed) * 700, 20000.0, seed);
    for (int i = 0; i < length; i++) x[size_t(i)] += bursts[size_t(i)];
    return x;
}

struct WindowCase {
    const char *name;
    uint32_t rate, channels;
    uint32_t blockControl; // NUBOENC_BLOCKS_*
    uint32_t engine, bitRate, useTns, allowMidSide, outputFormat;
};

void PrintTo(const WindowCase &c, std::ostream *os) {
    *os << c.name;
}

class FrameWindows : public testing::TestWithParam<WindowCase> {};

TEST_P(FrameWindows, EveryChannelOfEveryFrameIsRead) {
    const WindowCase &p = GetParam();
    testenc::Settings s;
    s.sampleRate = p.rate;
    s.channels = p.channels;
    s.blockControl = p.blockControl;
    s.psyModelIndex = p.engine;
    s.bitRate = p.bitRate;
    s.useTns = p.useTns;
    s.allowMidSide = p.allowMidSide;
    s.outputFormat = p.outputFormat;
    const int length = int(p.rate) * 2;
    std::vector<std::vector<double>> channels;
    for (uint32_t c = 0; c < p.channels; c++) channels.push_back(castanets(length, p.rate, c + 1));
    const testenc::Encoded e = testenc::encode(s, testsig::interleave(channels));
    ASSERT_EQ(e.contractError, "");
    ASSERT_GT(e.frames.size(), 30u);
    const int rateIndex = GetSRIndex(p.rate);
    const bool adts = p.outputFormat == NUBOENC_OUTPUT_ADTS;

    std::vector<cli::ChannelWindow> previous, windows;
    int shortFrames = 0;
    for (size_t f = 0; f < e.frames.size(); f++) {
        const std::vector<uint8_t> &frame = e.frames[f];
        ASSERT_TRUE(cli::readFrameWindows(frame.data(), frame.size(), adts, rateIndex, windows))
            << "frame " << f;
        ASSERT_EQ(windows.size(), size_t(p.channels)) << "frame " << f;
        for (size_t c = 0; c < windows.size(); c++) {
            EXPECT_EQ(windows[c].shape, 0) << "frame " << f;
            if (p.blockControl == NUBOENC_BLOCKS_LONG) {
                EXPECT_EQ(windows[c].sequence, cli::kOnlyLong) << "frame " << f;
            } else if (p.blockControl == NUBOENC_BLOCKS_SHORT) {
                // The LFE channel (last of 5.1) has long windows only.
                const bool lfe = p.channels == 6 && c == 5;
                EXPECT_EQ(windows[c].sequence, lfe ? cli::kOnlyLong : cli::kEightShort)
                    << "frame " << f << " channel " << c;
            } else if (!previous.empty()) {
                EXPECT_TRUE(cli::windowMayFollow(previous[c].sequence, windows[c].sequence))
                    << "frame " << f << " channel " << c;
            }
            shortFrames += windows[c].sequence == cli::kEightShort;
        }
        // The first channel's ics_info, read here on its own: a single
        // element's or a pair's follows the element's first fields.
        const framestart::LeadingWindow w = framestart::leadingWindow(frame, adts);
        ASSERT_TRUE(w.parsed) << "frame " << f;
        EXPECT_EQ(w.sequence, windows[0].sequence) << "frame " << f;
        EXPECT_EQ(w.shape, windows[0].shape) << "frame " << f;
        previous = windows;
    }
    if (p.blockControl == NUBOENC_BLOCKS_AUTO) {
        EXPECT_GT(shortFrames, 10);
    }
    // A frame cut short is not read.
    const std::vector<uint8_t> &some = e.frames[e.frames.size() / 2];
    EXPECT_FALSE(cli::readFrameWindows(some.data(), some.size() / 2, adts, rateIndex, windows));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FrameWindows,
    testing::Values(
        WindowCase{"mono_switched", 44100, 1, NUBOENC_BLOCKS_AUTO, 1, 64000, 0, 1, 1},
        WindowCase{"stereo_switched", 48000, 2, NUBOENC_BLOCKS_AUTO, 1, 64000, 0, 1, 1},
        WindowCase{"stereo_separate_windows", 44100, 2, NUBOENC_BLOCKS_AUTO, 1, 64000, 0, 0, 1},
        WindowCase{"stereo_tns_raw", 32000, 2, NUBOENC_BLOCKS_AUTO, 0, 0, 1, 1, 0},
        WindowCase{"stereo_noise_bands", 44100, 2, NUBOENC_BLOCKS_AUTO, 1, 16000, 0, 1, 1},
        WindowCase{"stereo_short", 44100, 2, NUBOENC_BLOCKS_SHORT, 1, 64000, 1, 0, 1},
        WindowCase{"five_one_switched", 48000, 6, NUBOENC_BLOCKS_AUTO, 1, 64000, 0, 1, 1},
        WindowCase{"five_one_long", 22050, 6, NUBOENC_BLOCKS_LONG, 0, 0, 1, 1, 1},
        WindowCase{"five_one_short", 16000, 6, NUBOENC_BLOCKS_SHORT, 1, 48000, 0, 1, 0}),
    [](const testing::TestParamInfo<WindowCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct ReplicationCase {
    const char *name;
    uint32_t rate, channels, objectType, outputFormat, bitRate;
    size_t coreChannels, elements; // channels the core codes, elements with replication data
};

void PrintTo(const ReplicationCase &c, std::ostream *os) {
    *os << c.name;
}

// A fill element of `payload` (packed bits, from the extension type on):
// its id, its count and the payload, padded to a byte.
std::vector<uint8_t> fillElementOf(const std::vector<uint8_t> &payload) {
    std::vector<int> bits;
    auto put = [&](uint32_t value, int n) {
        for (int i = n - 1; i >= 0; i--) bits.push_back(int(value >> i) & 1);
    };
    put(6, 3);
    if (payload.size() < 15) {
        put(uint32_t(payload.size()), 4);
    } else {
        put(15, 4);
        put(uint32_t(payload.size() - 14), 8);
    }
    for (uint8_t byte : payload) put(byte, 8);
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++) out[i / 8] |= uint8_t(bits[i] << (7 - i % 8));
    return out;
}

bool sameChannel(const sbrread::Channel &a, const sbrread::Channel &b) {
    return a.header == b.header && a.grid.envelopes == b.grid.envelopes &&
           std::equal(a.grid.border, a.grid.border + 6, b.grid.border) &&
           std::memcmp(a.envelope, b.envelope, sizeof a.envelope) == 0 &&
           std::memcmp(a.noise, b.noise, sizeof a.noise) == 0 &&
           std::memcmp(a.harmonic, b.harmonic, sizeof a.harmonic) == 0;
}

class FrameReplication : public testing::TestWithParam<ReplicationCase> {};

TEST_P(FrameReplication, EveryElementsDataAndEveryHeaderIsRead) {
    const ReplicationCase &p = GetParam();
    testenc::Settings s;
    s.sampleRate = p.rate;
    s.channels = p.channels;
    s.objectType = p.objectType;
    s.outputFormat = p.outputFormat;
    s.bitRate = p.bitRate;
    const int length = int(p.rate) * 3;
    std::vector<std::vector<double>> channels;
    for (uint32_t c = 0; c < p.channels; c++) {
        std::vector<double> x = testsig::music(length, p.rate, 7 + c);
        const std::vector<double> n = testsig::noise(length, 600.0, 3 + c);
        for (int i = 0; i < length; i++) x[size_t(i)] += n[size_t(i)];
        channels.push_back(x);
    }
    const testenc::Encoded e = testenc::encodeChannels(s, channels);
    ASSERT_EQ(e.contractError, "");
    const int rateIndex = GetSRIndex(p.rate / 2); // the core's
    const bool adts = p.outputFormat == NUBOENC_OUTPUT_ADTS;
    const uint32_t period = NUBOENC_HE_HEADER_FRAMES(p.rate);
    SbrHeader header;
    SbrBands bands{};
    ASSERT_TRUE(chooseSbrHeader(int(p.rate), p.bitRate, 0, false, &header));
    ASSERT_TRUE(buildSbrBands(int(p.rate), header, &bands));
    sbrread::State state;
    std::vector<cli::ChannelWindow> windows;
    std::vector<uint8_t> previous;
    int changes = 0;
    for (size_t f = 0; f < e.frames.size(); f++) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const std::vector<uint8_t> &frame = e.frames[f];
        cli::ReplicationData r;
        ASSERT_TRUE(
            cli::readFrameWindows(frame.data(), frame.size(), adts, rateIndex, windows, &r));
        EXPECT_EQ(windows.size(), p.coreChannels);
        EXPECT_EQ(r.elements, int(p.elements));
        EXPECT_EQ(r.header, f % period == 0);
        ASSERT_GT(r.payload.size(), 1u);
        // The decoder-side reader (plain replication in one channel, raw
        // frames) finds the same data in the frame as in the payload read,
        // which ends exactly at its count.
        if (p.objectType == NUBOENC_HE_AAC && p.channels == 1 && !adts) {
            sbrread::State before = state;
            sbrread::Channel inFrame, inPayload;
            ASSERT_TRUE(sbrread::findFill(frame, bands, &state, &inFrame));
            const std::vector<uint8_t> fill = fillElementOf(r.payload);
            BitReader reader(fill.data(), fill.size());
            ASSERT_TRUE(sbrread::readFill(reader, bands, &before, &inPayload));
            EXPECT_TRUE(sameChannel(inFrame, inPayload));
            EXPECT_EQ(inFrame.header, r.header);
        }
        changes += r.payload != previous;
        previous = r.payload;
    }
    EXPECT_GT(changes, int(e.frames.size()) / 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, FrameReplication,
    testing::Values(ReplicationCase{"he_mono_raw", 44100, 1, NUBOENC_HE_AAC, NUBOENC_OUTPUT_RAW,
                                    24000, 1, 1},
                    ReplicationCase{"he_mono_adts_22050", 22050, 1, NUBOENC_HE_AAC, 1, 16000, 1, 1},
                    ReplicationCase{"he_stereo_adts", 48000, 2, NUBOENC_HE_AAC, 1, 24000, 2, 1},
                    ReplicationCase{"he_five_one_raw", 32000, 6, NUBOENC_HE_AAC, 0, 20000, 6, 3},
                    ReplicationCase{"hev2_adts", 44100, 2, NUBOENC_HE_AAC_V2, 1, 12000, 1, 1},
                    ReplicationCase{"hev2_raw_24000", 24000, 2, NUBOENC_HE_AAC_V2, 0, 10000, 1, 1}),
    [](const testing::TestParamInfo<ReplicationCase> &info) {
        return std::string(info.param.name);
    });

} // namespace
