// The level of 32-bit integer input: the 24-bit value sign-extended in the low
// bytes is the reading the header gives, and a decoder returns it at the level
// it had; the same sample shifted into the high bytes comes back 48 dB louder.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr int kRate = 44100;
constexpr int kLength = 16 * 1024;
constexpr double kFullScale24 = 8388608.0;

// Peak level in dB relative to full scale of a sine, from the RMS of the
// decoded middle part (the 16-bit scale, full scale 32768).
double decodedSineLevel(const std::vector<int32_t> &samples) {
    // The test support hands inputFormat 3 the value times 256; give it the
    // sample divided by 256 so that the library sees `samples` exactly.
    std::vector<double> values(samples.size());
    for (size_t i = 0; i < samples.size(); i++) values[i] = samples[i] / 256.0;
    testenc::Settings s;
    s.sampleRate = kRate;
    s.channels = 1;
    s.inputFormat = NUBOENC_INPUT_32BIT;
    const testenc::Encoded e = testenc::encode(s, values);
    EXPECT_TRUE(e.contractError.empty()) << e.contractError;
    const refdec::Decoded d = testenc::decode(s, e);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    if (d.pcm.empty() || d.pcm[0].size() < static_cast<size_t>(kLength)) return -1000.0;
    double energy = 0.0;
    const size_t first = 4096, last = kLength - 2048;
    for (size_t i = first; i < last; i++) energy += double(d.pcm[0][i]) * d.pcm[0][i];
    const double rms = std::sqrt(energy / double(last - first));
    return 20.0 * std::log10(rms * std::sqrt(2.0) / 32768.0);
}

std::vector<int32_t> sine24(double levelDb) {
    const double amplitude = kFullScale24 * std::pow(10.0, levelDb / 20.0);
    const std::vector<double> v = testsig::sine(kLength, 1000.0, kRate, amplitude);
    std::vector<int32_t> out(v.size());
    for (size_t i = 0; i < v.size(); i++) {
        const double clamped = std::fmax(-kFullScale24, std::fmin(kFullScale24 - 1, v[i]));
        out[i] = static_cast<int32_t>(std::lrint(clamped));
    }
    return out;
}

TEST(InputLevel, LowBytesDecodeAtTheirLevel) {
    const struct { double levelDb; } cases[] = {{-1.0}, {-20.0}, {-50.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.levelDb);
        EXPECT_NEAR(decodedSineLevel(sine24(c.levelDb)), c.levelDb, 0.5);
    }
}

TEST(InputLevel, HighBytesReadFortyEightDecibelsLouder) {
    // -50 dBFS shifted left by eight bits lands at about -1.9 dBFS, below
    // clipping, so the whole difference is visible.
    const std::vector<int32_t> low = sine24(-50.0);
    std::vector<int32_t> high(low.size());
    for (size_t i = 0; i < low.size(); i++) high[i] = static_cast<int32_t>(low[i] * 256);
    const double lowLevel = decodedSineLevel(low);
    const double highLevel = decodedSineLevel(high);
    EXPECT_NEAR(highLevel - lowLevel, 20.0 * std::log10(256.0), 0.5);
    EXPECT_NEAR(highLevel, -50.0 + 20.0 * std::log10(256.0), 0.5);
}

} // namespace
