// A hard-panned pair through the perceptual engine (model index 1) and
// FFmpeg's decoder: one channel carries the sound, the other is silent, and
// the silent one must decode silent. Mid/side on such a band moves half of
// the sounding channel, and its coding noise, into the silent one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr uint32_t kPerceptual = 1;
constexpr int kDelay = 1024; // the encoder's delay in samples

struct PannedCase {
    const char *name;
    uint32_t sampleRate, totalRate;
    int silent; // the channel left silent: 0 left, 1 right
};

void PrintTo(const PannedCase &c, std::ostream *os) {
    *os << c.name;
}

class PerceptualPannedPair : public ::testing::TestWithParam<PannedCase> {};

// The sounding channel: notes whose level falls by 60 dB over the signal and
// rises again, so that every band passes from far above the threshold of
// hearing to near it, as the tails and pauses of speech do.
std::vector<double> fadingMusic(int length, double rate) {
    std::vector<double> x = testsig::music(length, rate, 31);
    for (int i = 0; i < length; i++) {
        const double t = static_cast<double>(i) / length;
        const double db = -60.0 * (1.0 - std::fabs(2.0 * t - 1.0));
        x[i] *= std::pow(10.0, db / 20.0);
    }
    return x;
}

TEST_P(PerceptualPannedPair, SilentChannelDecodesSilent) {
    const PannedCase &c = GetParam();
    testenc::Settings s;
    s.psyModelIndex = kPerceptual;
    s.sampleRate = c.sampleRate;
    s.channels = 2;
    s.bitRate = c.totalRate / 2;
    const int length = static_cast<int>(c.sampleRate) * 6;
    std::vector<std::vector<double>> channels(2, std::vector<double>(length, 0.0));
    channels[1 - c.silent] = fadingMusic(length, c.sampleRate);
    const auto enc = testenc::encodeChannels(s, channels);
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    const auto d = testenc::decode(s, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.channels, 2);
    const std::vector<float> &quiet = d.pcm[c.silent];
    double peak = 0.0;
    double energy = 0.0;
    for (float v : quiet) {
        peak = std::max(peak, static_cast<double>(std::fabs(v)));
        energy += static_cast<double>(v) * v;
    }
    const double rms = std::sqrt(energy / std::max<size_t>(quiet.size(), 1));
    const double sounding =
        refdec::snr(channels[1 - c.silent], d.pcm[1 - c.silent], kDelay, 0, length - kDelay);
    std::printf("[ measure  ] %-18s silent channel peak %.3f rms %.4f, sounding SNR %.1f dB\n",
                c.name, peak, rms, sounding);
    // Below half a step of 16-bit output: nothing reaches the silent channel.
    EXPECT_LT(peak, 0.5);
    // The sounding channel is coded, not dropped with it.
    EXPECT_GT(sounding, 8.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, PerceptualPannedPair,
                         ::testing::Values(PannedCase{"left_44k_64k", 44100, 64000, 1},
                                           PannedCase{"left_44k_96k", 44100, 96000, 1},
                                           PannedCase{"left_44k_128k", 44100, 128000, 1},
                                           PannedCase{"right_48k_128k", 48000, 128000, 0},
                                           PannedCase{"right_48k_192k", 48000, 192000, 0}),
                         [](const ::testing::TestParamInfo<PannedCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
