// The perceptual engine's low-rate tools as FFmpeg's decoder rebuilds them:
// a noise-like high band sent as noise comes back at its energy, and an
// intensity band gives each side its level (and the out-of-phase codebook
// the opposite sign).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/constants.h"
#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr uint32_t kRate = 48000;
constexpr int kSeconds = 3;
constexpr int kLength = kRate * kSeconds;
constexpr double kLowHz = 4500.0;
constexpr double kHighHz = 6500.0; // below the 7 kHz bandwidth of 24 kbit/s per channel

// Sines at the given frequencies with random phases, amplitude each.
std::vector<double> partials(const std::vector<double> &hz, double amplitude, uint32_t seed) {
    testsig::Noise noise(seed);
    std::vector<double> out(kLength, 0.0);
    for (double f : hz) {
        const double phase = kPi * (noise.next() + 1.0);
        for (int i = 0; i < kLength; i++)
            out[i] += amplitude * std::sin(kTwoPi * f * i / kRate + phase);
    }
    return out;
}

// Many partials between kLowHz and kHighHz: noise-like.
std::vector<double> bandNoise(uint32_t seed) {
    testsig::Noise noise(seed);
    std::vector<double> hz;
    for (int k = 0; k < 300; k++)
        hz.push_back(kLowHz + (kHighHz - kLowHz) * 0.5 * (noise.next() + 1));
    return partials(hz, 300.0, seed + 1);
}

std::vector<double> plus(std::vector<double> a, const std::vector<double> &b, double scale = 1.0) {
    for (size_t i = 0; i < a.size(); i++) a[i] += scale * b[i];
    return a;
}

struct Coded {
    std::vector<std::vector<uint8_t>> frames;
    // Frames in which a band from kLowHz up of each channel had a codebook.
    int framesWith[2][16] = {};
    int coded = 0;
};

// Encodes a stereo pair with the perceptual engine at 24 kbit/s per channel
// (where both tools are at work) and notes the codebooks of the high bands.
Coded encodePair(const std::vector<double> &left, const std::vector<double> &right) {
    testenc::Settings s;
    s.sampleRate = kRate;
    s.channels = 2;
    s.psyModelIndex = 1;
    s.bitRate = 24000;
    Coded out;
    const double hzPerLine = 0.5 * kRate / kBlockLength;
    s.onFrame = [&](nuboEncHandle h, const std::vector<uint8_t> &) {
        out.coded++;
        // Which codebooks the high bands took is seen only in the coder.
        for (int ch = 0; ch < 2; ch++) {
            const ChannelCoder &c = h->coders[ch];
            if (c.blockType == EIGHT_SHORT_SEQUENCE) continue;
            bool seen[16] = {};
            for (int b = 0; b < c.maxSfb; b++)
                if (c.bandOffsets[b] * hzPerLine >= kLowHz) seen[c.codebooks[b] & 15] = true;
            for (int k = 0; k < 16; k++) out.framesWith[ch][k] += seen[k];
        }
    };
    testenc::Encoded enc = testenc::encodeChannels(s, {left, right});
    EXPECT_EQ(enc.contractError, "");
    out.frames = std::move(enc.frames);
    return out;
}

// Energy of x between kLowHz and kHighHz, from Hann-windowed blocks of 2048
// samples (skipping the first and last second), and the cross term with y.
struct HighBand {
    double energy = 0.0;
    double cross = 0.0;
};

template <typename T, typename U>
HighBand highBand(const std::vector<T> &x, const std::vector<U> &y) {
    constexpr int kN = 2048;
    HighBand out;
    const int first = static_cast<int>(kLowHz * kN / kRate);
    const int last = static_cast<int>(kHighHz * kN / kRate);
    for (size_t start = kRate; start + kN <= x.size() && start + kN <= kLength - kRate / 2;
         start += kN) {
        for (int k = first; k <= last; k++) {
            double xr = 0, xi = 0, yr = 0, yi = 0;
            for (int i = 0; i < kN; i++) {
                const double w = 0.5 - 0.5 * std::cos(kTwoPi * i / kN);
                const double a = kTwoPi * k * i / kN;
                xr += w * x[start + i] * std::cos(a);
                xi += w * x[start + i] * std::sin(a);
                yr += w * y[start + i] * std::cos(a);
                yi += w * y[start + i] * std::sin(a);
            }
            out.energy += xr * xr + xi * xi;
            out.cross += xr * yr + xi * yi;
        }
    }
    return out;
}

double decibels(double ratio) {
    return 10.0 * std::log10(ratio);
}

refdec::Decoded decodeAligned(const Coded &coded) {
    refdec::Decoded d = refdec::decode(coded.frames, {}, kRate, 2);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, coded.coded);
    // The decoded signal lags the input by one block.
    for (auto &channel : d.pcm)
        channel.erase(channel.begin(),
                      channel.begin() + std::min<size_t>(kBlockLength, channel.size()));
    return d;
}

TEST(PerceptualTools, NoiseSubstitutedBandComesBackAtItsEnergy) {
    // Independent noise in the high band of each channel, over a low tone.
    const auto left = plus(testsig::sine(kLength, 440.0, kRate, 6000.0), bandNoise(11));
    const auto right = plus(testsig::sine(kLength, 330.0, kRate, 6000.0), bandNoise(23));
    const Coded coded = encodePair(left, right);
    for (int ch = 0; ch < 2; ch++)
        EXPECT_GT(coded.framesWith[ch][kNoiseCodebook], coded.coded / 2) << "channel " << ch;
    const refdec::Decoded d = decodeAligned(coded);
    ASSERT_EQ(d.pcm.size(), 2u);
    const std::vector<double> *input[2] = {&left, &right};
    for (int ch = 0; ch < 2; ch++) {
        const double in = highBand(*input[ch], *input[ch]).energy;
        const double out = highBand(d.pcm[ch], d.pcm[ch]).energy;
        EXPECT_NEAR(decibels(out / in), 0.0, 1.5) << "channel " << ch;
    }
}

TEST(PerceptualTools, IntensityBandsGiveEachSideItsLevel) {
    // A few tonal partials in the high band, the right side 6 dB below the
    // left, in phase and out of phase; below it, a different tone per side.
    const auto high = partials({4800.0, 5500.0, 6100.0}, 2500.0, 5);
    const auto lowLeft = testsig::sine(kLength, 440.0, kRate, 6000.0);
    const auto lowRight = testsig::sine(kLength, 550.0, kRate, 6000.0);
    for (double sign : {1.0, -1.0}) {
        SCOPED_TRACE(sign > 0 ? "in phase" : "out of phase");
        const auto left = plus(lowLeft, high);
        const auto right = plus(lowRight, high, 0.5 * sign);
        const Coded coded = encodePair(left, right);
        const int book = sign > 0 ? kIntensityCodebook : kIntensityOutOfPhaseCodebook;
        EXPECT_GT(coded.framesWith[1][book], coded.coded / 2);
        const refdec::Decoded d = decodeAligned(coded);
        ASSERT_EQ(d.pcm.size(), 2u);
        const double inLeft = highBand(left, left).energy;
        const HighBand outLeft = highBand(d.pcm[0], d.pcm[1]);
        const double outRight = highBand(d.pcm[1], d.pcm[1]).energy;
        EXPECT_NEAR(decibels(outLeft.energy / inLeft), 0.0, 1.0);
        EXPECT_NEAR(decibels(outRight / inLeft), -6.0, 1.0);
        // The sides keep their phase relation.
        const double correlation = outLeft.cross / std::sqrt(outLeft.energy * outRight);
        EXPECT_GT(sign * correlation, 0.95);
    }
}

} // namespace
