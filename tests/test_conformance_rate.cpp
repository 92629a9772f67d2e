// Bit-rate steering: over 20 seconds of a music-like signal the average rate
// lands near the target, the quality factor stays in its range, and the
// stream decodes.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

// Each case runs one encode from synthetic input to decoder: the encoded frames give the measured
// rate, and the same settings and stream then go to the decoder. Rates are held per channel and
// only multiplied by the channel count for the comparison.
struct RateCase {
    uint32_t sampleRate, channels, bitRatePerChannel, objectType;
};

class RateSteering : public ::testing::TestWithParam<RateCase> {};

TEST_P(RateSteering, AverageRateFollowsTarget) {
    const RateCase &c = GetParam();
    const int length = static_cast<int>(c.sampleRate) * 20;
    std::vector<std::vector<double>> channels;
    for (uint32_t k = 0; k < c.channels; k++)
        channels.push_back(testsig::music(length, c.sampleRate, 11 + k));
    testenc::Settings s;
    s.sampleRate = c.sampleRate;
    s.channels = c.channels;
    s.objectType = c.objectType;
    s.bitRate = c.bitRatePerChannel;
    const auto enc = testenc::encode(s, testsig::interleave(channels));
    // Stops the test here, so no rate is worked out from an encode that reported an error.
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    size_t bytes = 0;
    for (const auto &f : enc.frames) bytes += f.size();
    // Time is counted from the frames produced, 1024 samples each, not from the 20-second input,
    // so any extra frames add to both bytes and duration.
    const double seconds = enc.frames.size() * 1024.0 / c.sampleRate;
    const double rate = bytes * 8.0 / seconds;
    const double target = static_cast<double>(c.bitRatePerChannel) * c.channels;
    std::printf(
        "[ measure  ] %u Hz x%u: target %.0f bit/s, got %.0f bit/s (%.1f %%), quality %.1f\n",
        c.sampleRate, c.channels, target, rate, 100.0 * (rate - target) / target, enc.finalQuality);
    // For 44100 Hz stereo at 64000 per channel the target is 128000, so 115200 to 140800 passes.
    EXPECT_NEAR(rate, target, 0.10 * target);
    EXPECT_GE(enc.finalQuality, 50.0);
    EXPECT_LE(enc.finalQuality, 300.0);
    const auto d = testenc::decode(s, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    // A frame lost without a reported error would still show in this count.
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size()));
}

INSTANTIATE_TEST_SUITE_P(Targets, RateSteering,
                         ::testing::Values(RateCase{44100, 2, 64000, 2},
                                           RateCase{48000, 2, 48000, 2},
                                           RateCase{32000, 1, 40000, 1}));

} // namespace
