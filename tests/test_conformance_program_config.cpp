// ADTS streams whose elements match no standard channel configuration carry
// a program configuration element in every frame. A decoder that meets such
// a stream with no other knowledge of its layout (a pipe read as raw ADTS)
// must be able to decode it from the first frame on: FFmpeg's decoder,
// opened without a channel layout, takes every frame without an error and
// gives exactly the stream's length, for a stream of one frame too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr uint32_t kRate = 44100;

struct LayoutCase {
    const char *name;
    uint32_t objectType;
    uint32_t channels;
    uint32_t useLfe;
    uint32_t elementFlags; // NUBOENC_ELEMENTS_*
    uint32_t psyModelIndex;
};

// Every channel a tone of its own level, so that each comes out recognisably;
// the last one low enough for an LFE element.
std::vector<std::vector<double>> tones(uint32_t channels, int length) {
    std::vector<std::vector<double>> out;
    for (uint32_t c = 0; c < channels; c++)
        out.push_back(testsig::sine(length, c + 1 == channels ? 70.0 : 300.0 + 170.0 * c, kRate,
                                    16000.0 / (1 << c)));
    return out;
}

// Encodes `blocks` blocks (0: a stream of the flush alone), ADTS.
std::vector<std::vector<uint8_t>> encode(const LayoutCase &k, int blocks) {
    testenc::Settings s;
    s.sampleRate = kRate;
    s.channels = k.channels;
    s.objectType = k.objectType;
    s.useLfe = k.useLfe;
    s.psyModelIndex = k.psyModelIndex;
    s.outputFormat = NUBOENC_OUTPUT_ADTS;
    s.afterConfiguration = [&k](nuboEncHandle h, EncoderConfig *) {
        EXPECT_EQ(nuboEncSetChannelElements(h, k.elementFlags), 1);
    };
    const testenc::Encoded enc = testenc::encodeChannels(s, tones(k.channels, blocks * 1024));
    EXPECT_EQ(enc.contractError, "");
    return enc.frames;
}

// FFmpeg's decoder opened with the rate alone, as for a pipe of raw ADTS.
refdec::Decoded decodeUnknownLayout(const std::vector<std::vector<uint8_t>> &frames) {
    return refdec::decode(frames, {}, kRate, 0);
}

// A program configuration element follows the ADTS header: the first
// element's id is 5.
bool startsWithProgramConfig(const std::vector<uint8_t> &frame) {
    return frame.size() > 7 && (frame[7] >> 5) == 5;
}

class ProgramConfig : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ProgramConfig, OneFrameStreamDecodesWithoutKnownLayout) {
    const LayoutCase &k = GetParam();
    const auto frames = encode(k, 0);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(startsWithProgramConfig(frames[0]));
    const refdec::Decoded d = decodeUnknownLayout(frames);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.frames, 1);
    EXPECT_EQ(d.channels, static_cast<int>(k.channels));
    ASSERT_FALSE(d.pcm.empty());
    EXPECT_EQ(d.pcm[0].size(), 1024u);
}

// Every frame decodes, to the stream's whole length, and every channel's
// tone comes out at its level (the decoder may order the channels of a
// program configuration its own way: the levels are compared as a set).
TEST_P(ProgramConfig, StreamDecodesFromItsFirstFrameWithoutKnownLayout) {
    const LayoutCase &k = GetParam();
    constexpr int kBlocks = 12;
    const auto frames = encode(k, kBlocks);
    ASSERT_EQ(frames.size(), static_cast<size_t>(kBlocks + 1));
    for (const auto &f : frames) EXPECT_TRUE(startsWithProgramConfig(f));
    const refdec::Decoded d = decodeUnknownLayout(frames);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.frames, kBlocks + 1);
    ASSERT_EQ(d.channels, static_cast<int>(k.channels));
    std::vector<double> in, out;
    const auto input = tones(k.channels, kBlocks * 1024);
    for (uint32_t c = 0; c < k.channels; c++) {
        ASSERT_EQ(d.pcm[c].size(), static_cast<size_t>(kBlocks + 1) * 1024);
        double x = 0, y = 0;
        for (size_t i = 2048; i < input[c].size(); i++) {
            x += input[c][i] * input[c][i];
            y += d.pcm[c][i + NUBOENC_DELAY] * d.pcm[c][i + NUBOENC_DELAY];
        }
        in.push_back(10 * std::log10(x));
        out.push_back(10 * std::log10(y));
    }
    std::sort(in.begin(), in.end());
    std::sort(out.begin(), out.end());
    for (uint32_t c = 0; c < k.channels; c++) EXPECT_NEAR(out[c], in[c], 1.0) << "level " << c;
}

// High efficiency: the core's frames carry the program configuration, and
// the replication data after each element.
TEST(ProgramConfigHighEfficiency, StreamDecodesFromItsFirstFrameWithoutKnownLayout) {
    const LayoutCase k = {"he", NUBOENC_HE_AAC, 4, 1, 0, 1};
    constexpr int kBlocks = 12;
    const auto frames = encode(k, kBlocks);
    const size_t expected = (kBlocks * 1024 + NUBOENC_HE_DELAY + 2047) / 2048;
    ASSERT_EQ(frames.size(), expected);
    for (const auto &f : frames) EXPECT_TRUE(startsWithProgramConfig(f));
    const refdec::Decoded d = decodeUnknownLayout(frames);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.frames, static_cast<int>(expected));
    EXPECT_EQ(d.channels, 4);
    EXPECT_EQ(d.sampleRate, static_cast<int>(kRate));
    ASSERT_FALSE(d.pcm.empty());
    EXPECT_EQ(d.pcm[0].size(), expected * 2048);
}

// The layouts of the default assignment and of the element flags that need
// a program configuration, under both engines and with prediction.
const LayoutCase kCases[] = {
    {"centre_pair_lfe", NUBOENC_LOW, 4, 1, 0, 0},
    {"centre_pair_lfe_perceptual", NUBOENC_LOW, 4, 1, 0, 1},
    {"two_pairs_two_singles", NUBOENC_LOW, 6, 0, 0, 1},
    {"seven_channels_main", NUBOENC_MAIN, 7, 1, 0, 0},
    {"eight_channels_ltp", NUBOENC_LTP, 8, 0, 0, 1},
    {"pair_and_lfe", NUBOENC_LOW, 3, 1, NUBOENC_ELEMENTS_NO_CENTRE | NUBOENC_ELEMENTS_LFE_LAST, 1},
    {"pair_and_single", NUBOENC_LOW, 3, 0, NUBOENC_ELEMENTS_NO_CENTRE, 0},
    {"quad", NUBOENC_LOW, 4, 0, NUBOENC_ELEMENTS_NO_CENTRE, 1},
};

INSTANTIATE_TEST_SUITE_P(Layouts, ProgramConfig, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LayoutCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
