// The command's reader of window sequences and shapes, run over frames the
// encoder made with known window decisions: forced long or short blocks in
// every channel of every layout, and switched blocks on attacks, with the
// tools that put data between one channel's ics_info and the next (separate
// windows in a pair, TNS, noise substitution, several elements).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../cli/frame_windows.h"
#include "nuboenc.h"
#include "support/encode.h"
#include "support/frame_start.h"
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

} // namespace
