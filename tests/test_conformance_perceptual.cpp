// The perceptual engine (model index 1) as a host sees it: the whole stream
// holds the asked rate, more quality gives more bits in VBR, the ADTS buffer
// fullness carries the bit reservoir, no frame breaks the decoder's buffer or
// the ADTS length field, and an LFE channel stays in long blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/block_type.h"
#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/band_meter.h"
#include "support/encode.h"
#include "support/frame_start.h"
#include "support/signals.h"

namespace {

constexpr uint32_t kPerceptual = 1;
constexpr int kVariableRateFullness = 0x7FF;

std::vector<double> music(uint32_t channels, int length, double rate, uint32_t seed) {
    std::vector<std::vector<double>> per;
    for (uint32_t c = 0; c < channels; c++) per.push_back(testsig::music(length, rate, seed + c));
    return testsig::interleave(per);
}

size_t streamBytes(const testenc::Encoded &enc) {
    size_t bytes = 0;
    for (const auto &f : enc.frames) bytes += f.size();
    return bytes;
}

int adtsFullness(const std::vector<uint8_t> &f) {
    return framestart::readAdts(f).fullness;
}

void expectDecodes(const testenc::Settings &s, const testenc::Encoded &enc) {
    const auto d = testenc::decode(s, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size()));
    // FFmpeg places at most 8 channels of a program configuration with more.
    if (s.channels <= 8)
        EXPECT_EQ(d.channels, static_cast<int>(s.channels));
    else
        EXPECT_EQ(d.channels, 8);
}

// --- Rate -------------------------------------------------------------------

struct RateCase {
    const char *name;
    uint32_t sampleRate, channels, totalRate, objectType, outputFormat;
};

void PrintTo(const RateCase &c, std::ostream *os) {
    *os << c.name;
}

class PerceptualRate : public ::testing::TestWithParam<RateCase> {};

// Every byte of the stream, ADTS headers included, over its duration.
TEST_P(PerceptualRate, WholeStreamHoldsTheAskedRate) {
    const RateCase &c = GetParam();
    testenc::Settings s;
    s.psyModelIndex = kPerceptual;
    s.sampleRate = c.sampleRate;
    s.channels = c.channels;
    s.objectType = c.objectType;
    s.outputFormat = c.outputFormat;
    s.bitRate = c.totalRate / c.channels;
    const int length = static_cast<int>(c.sampleRate) * 12;
    const auto enc = testenc::encode(s, music(c.channels, length, c.sampleRate, 21));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    const double seconds = enc.frames.size() * 1024.0 / c.sampleRate;
    const double rate = streamBytes(enc) * 8.0 / seconds;
    const double target = static_cast<double>(s.bitRate) * c.channels;
    std::printf("[ measure  ] %-24s target %7.0f bit/s, got %7.0f bit/s (%+.2f %%)\n", c.name,
                target, rate, 100.0 * (rate - target) / target);
    EXPECT_NEAR(rate, target, 0.03 * target);
    expectDecodes(s, enc);
}

INSTANTIATE_TEST_SUITE_P(Targets, PerceptualRate,
                         ::testing::Values(RateCase{"stereo_48k_32k", 48000, 2, 32000, 2, 1},
                                           RateCase{"stereo_48k_64k", 48000, 2, 64000, 2, 1},
                                           RateCase{"stereo_48k_128k", 48000, 2, 128000, 2, 1},
                                           RateCase{"stereo_48k_320k", 48000, 2, 320000, 2, 1},
                                           RateCase{"mono_44k_32k", 44100, 1, 32000, 2, 1},
                                           RateCase{"mono_44k_128k", 44100, 1, 128000, 2, 1},
                                           RateCase{"surround_48k_288k", 48000, 6, 288000, 2, 1},
                                           RateCase{"main_44k_96k", 44100, 2, 96000, 1, 1},
                                           RateCase{"ltp_raw_32k_48k", 32000, 2, 48000, 4, 0}),
                         [](const ::testing::TestParamInfo<RateCase> &info) {
                             return std::string(info.param.name);
                         });

// --- Bandwidth per rate -------------------------------------------------------

struct BandCase {
    const char *name;
    uint32_t sampleRate, channels, totalRate;
    uint32_t bandWidth; // what the table gives (Hz)
};

void PrintTo(const BandCase &c, std::ostream *os) {
    *os << c.name;
}

class PerceptualBandwidth : public ::testing::TestWithParam<BandCase> {};

// Energy per hertz of every channel of a decode in [lo, hi) Hz, after the
// first frames.
double densityOf(const refdec::Decoded &d, double lo, double hi) {
    const bandmeter::BandMeter meter(d.sampleRate);
    double e = 0.0;
    for (const auto &x : d.pcm) e += meter.energy(x, 4096, x.size() - 8192, lo, hi);
    return e / (hi - lo);
}

// The configuration writes back the table's bandwidth for the rate and the
// channel count, and a white-noise decode fills the band up to it and stops
// within a scale-factor band or two above it.
TEST_P(PerceptualBandwidth, DecodedNoiseReachesTheTablesBand) {
    const BandCase &c = GetParam();
    testenc::Settings s;
    s.psyModelIndex = kPerceptual;
    s.sampleRate = c.sampleRate;
    s.channels = c.channels;
    s.bitRate = c.totalRate / c.channels;
    std::vector<std::vector<double>> per;
    for (uint32_t k = 0; k < c.channels; k++)
        per.push_back(testsig::noise(3 * static_cast<int>(c.sampleRate), 6000, 11 + k));
    const auto enc = testenc::encode(s, testsig::interleave(per));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    EXPECT_EQ(enc.bandWidth, c.bandWidth);
    const auto d = testenc::decode(s, enc);
    ASSERT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.channels, static_cast<int>(c.channels));
    const double bw = c.bandWidth;
    const double body = densityOf(d, 1000.0, 4000.0);
    const double top = densityOf(d, bw - 400.0, bw - 50.0);
    const double above = densityOf(d, bw + 1000.0, 0.5 * c.sampleRate - 100.0);
    std::printf("[ measure  ] %-18s band %5u Hz: below its edge %+6.1f dB, above %+6.1f dB\n",
                c.name, c.bandWidth, 10.0 * std::log10(top / body),
                10.0 * std::log10(above / body + 1e-30));
    EXPECT_GT(top, body * 0.1); // within 10 dB of the body of the band
    EXPECT_LT(above, body * 1e-4);
}

// The rows of the perceptual engine's table (rate per channel, one channel
// or pairs), and rates between them. None lies below the band another
// encoder decodes to at the same rate and channel count.
INSTANTIATE_TEST_SUITE_P(Table, PerceptualBandwidth,
                         ::testing::Values(BandCase{"mono_44k_32k", 44100, 1, 32000, 10000},
                                           BandCase{"mono_44k_40k", 44100, 1, 40000, 13000},
                                           BandCase{"mono_48k_44k", 48000, 1, 44000, 14500},
                                           BandCase{"mono_44k_64k", 44100, 1, 64000, 18000},
                                           BandCase{"mono_44k_128k", 44100, 1, 128000, 20000},
                                           BandCase{"stereo_48k_32k", 48000, 2, 32000, 7000},
                                           BandCase{"stereo_44k_40k", 44100, 2, 40000, 10100},
                                           BandCase{"stereo_44k_48k", 44100, 2, 48000, 10500},
                                           BandCase{"stereo_48k_56k", 48000, 2, 56000, 13700},
                                           BandCase{"stereo_44k_64k", 44100, 2, 64000, 14000},
                                           BandCase{"stereo_48k_96k", 48000, 2, 96000, 16000},
                                           BandCase{"stereo_44k_128k", 44100, 2, 128000, 18000},
                                           BandCase{"stereo_32k_128k", 32000, 2, 128000, 14720}),
                         [](const ::testing::TestParamInfo<BandCase> &info) {
                             return std::string(info.param.name);
                         });

// --- VBR and the buffer fullness ---------------------------------------------

TEST(PerceptualVbr, MoreQualityGivesMoreBits) {
    const std::vector<double> input = music(2, 48000 * 5, 48000, 31);
    size_t previous = 0;
    for (uint32_t quality : {25u, 50u, 100u, 200u, 400u}) {
        SCOPED_TRACE(quality);
        testenc::Settings s;
        s.psyModelIndex = kPerceptual;
        s.sampleRate = 48000;
        s.quality = quality;
        const auto enc = testenc::encode(s, input);
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        const size_t bytes = streamBytes(enc);
        std::printf("[ measure  ] quality %3u: %zu bytes, %.0f bit/s\n", quality, bytes,
                    bytes * 8.0 * 48000 / (enc.frames.size() * 1024.0));
        EXPECT_GT(bytes, previous);
        previous = bytes;
        expectDecodes(s, enc);
    }
}

TEST(PerceptualVbr, FullnessMarksStreamsWithoutARate) {
    // The perceptual engine in VBR, and the classic engine with and without
    // a rate: every header says "variable rate".
    const struct { uint32_t engine, bitRate; } cases[] = {{kPerceptual, 0}, {0, 0}, {0, 64000}};
    const std::vector<double> input = music(2, 44100 * 2, 44100, 41);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.engine * 1000000 + c.bitRate);
        testenc::Settings s;
        s.psyModelIndex = c.engine;
        s.bitRate = c.bitRate;
        const auto enc = testenc::encode(s, input);
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        for (size_t f = 0; f < enc.frames.size(); f++)
            ASSERT_EQ(adtsFullness(enc.frames[f]), kVariableRateFullness) << "frame " << f;
    }
}

TEST(PerceptualRateFullness, FullnessFollowsTheReservoir) {
    // With a rate, each header carries the bits saved in the reservoir after
    // its frame, in words of 32 bits per channel: from one frame to the next
    // it grows by the average frame and shrinks by the frame sent.
    const struct {
        uint32_t sampleRate, channels, bitRate;
    } cases[] = {{48000, 2, 32000}, {44100, 1, 128000}, {48000, 6, 48000}, {22050, 2, 16000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.channels) + " x " + std::to_string(c.bitRate));
        testenc::Settings s;
        s.psyModelIndex = kPerceptual;
        s.sampleRate = c.sampleRate;
        s.channels = c.channels;
        s.bitRate = c.bitRate;
        const auto enc = testenc::encode(
            s, music(c.channels, static_cast<int>(c.sampleRate) * 4, c.sampleRate, 51));
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        const double word = 32.0 * c.channels;
        const double average = static_cast<double>(c.bitRate) * c.channels * 1024 / c.sampleRate;
        const double capacity = 6144.0 * c.channels - average;
        int followed = 0;
        for (size_t f = 0; f < enc.frames.size(); f++) {
            const int fullness = adtsFullness(enc.frames[f]);
            ASSERT_LT(fullness, kVariableRateFullness) << "frame " << f;
            ASSERT_LE(fullness * word, capacity) << "frame " << f;
            if (f == 0) continue;
            const double expected =
                adtsFullness(enc.frames[f - 1]) * word + average - 8.0 * enc.frames[f].size();
            // Away from the ends, where the reservoir is clamped.
            if (expected < 2 * word || expected > capacity - 2 * word) continue;
            followed++;
            EXPECT_NEAR(fullness * word, expected, 2 * word + 8) << "frame " << f;
        }
        EXPECT_GT(followed, static_cast<int>(enc.frames.size()) / 2);
        expectDecodes(s, enc);
    }
}

// --- Frame limits ------------------------------------------------------------

struct LimitCase {
    const char *name;
    uint32_t channels, bitRate, outputFormat; // bitRate 0: MaxBitrate
};

void PrintTo(const LimitCase &c, std::ostream *os) {
    *os << c.name;
}

class PerceptualFrameLimits : public ::testing::TestWithParam<LimitCase> {};

// Loud full-band noise asks for far more bits than a frame may hold.
TEST_P(PerceptualFrameLimits, LoudNoiseStaysInsideEveryBound) {
    const LimitCase &c = GetParam();
    testenc::Settings s;
    s.psyModelIndex = kPerceptual;
    s.channels = c.channels;
    s.outputFormat = c.outputFormat;
    s.bitRate = c.bitRate ? c.bitRate : MaxBitrate(s.sampleRate);
    s.bandWidth = s.sampleRate / 2;
    std::vector<std::vector<double>> per;
    for (uint32_t k = 0; k < c.channels; k++)
        per.push_back(testsig::noise(24 * 1024, 32767, 3 + k));
    const auto enc = testenc::encode(s, testsig::interleave(per));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    size_t largest = 0;
    for (size_t f = 0; f < enc.frames.size(); f++) {
        largest = std::max(largest, enc.frames[f].size());
        EXPECT_LE(enc.frames[f].size(), 768u * c.channels) << "frame " << f;
        if (c.outputFormat == 1) {
            EXPECT_LE(enc.frames[f].size(), 8191u) << "frame " << f;
        }
    }
    std::printf("[ measure  ] %-24s largest frame %zu bytes, %.0f bit/s\n", c.name, largest,
                streamBytes(enc) * 8.0 * s.sampleRate / (enc.frames.size() * 1024.0));
    expectDecodes(s, enc);
}

INSTANTIATE_TEST_SUITE_P(
    Noise, PerceptualFrameLimits,
    ::testing::Values(LimitCase{"stereo_max_adts", 2, 0, 1}, LimitCase{"stereo_max_raw", 2, 0, 0},
                      LimitCase{"stereo_low_adts", 2, 8000, 1}, LimitCase{"mono_max_adts", 1, 0, 1},
                      LimitCase{"ch16_max_adts", 16, 0, 1}, LimitCase{"ch16_max_raw", 16, 0, 0},
                      LimitCase{"ch16_low_adts", 16, 8000, 1}),
    [](const ::testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

// --- LFE -----------------------------------------------------------------------

// The block type of the LFE channel is not visible in the stream without
// parsing every element before it, so it is read from the instance.
TEST(PerceptualLfe, StaysInLongBlocksWhileOthersSwitch) {
    for (uint32_t blockControl : {NUBOENC_BLOCKS_AUTO, NUBOENC_BLOCKS_SHORT}) {
        SCOPED_TRACE(blockControl);
        testenc::Settings s;
        s.sampleRate = 48000;
        s.channels = 6;
        s.objectType = NUBOENC_LTP;
        s.psyModelIndex = kPerceptual;
        s.blockControl = blockControl;
        s.bitRate = 64000;
        // Clicks in every channel, the LFE's included.
        std::vector<std::vector<double>> per;
        for (int k = 0; k < 6; k++) {
            auto v = testsig::clicks(30 * 1024, 9000, 20000, 5 + k);
            auto t = testsig::sine(30 * 1024, 60 + 40 * k, 48000, 3000);
            for (size_t i = 0; i < v.size(); i++) v[i] += t[i];
            per.push_back(v);
        }
        int frames = 0, shortFrames = 0, lfeChecked = 0;
        s.onFrame = [&](nuboEncHandle h, const std::vector<uint8_t> &) {
            frames++;
            for (int i = 0; i < 6; i++) {
                if (h->elements[i].lfe) {
                    EXPECT_EQ(h->coders[i].blockType, ONLY_LONG_SEQUENCE) << "frame " << frames;
                    lfeChecked++;
                } else if (h->coders[i].blockType == EIGHT_SHORT_SEQUENCE) {
                    shortFrames++;
                }
            }
        };
        const auto enc = testenc::encodeChannels(s, per);
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        ASSERT_EQ(enc.psyModelIndex, kPerceptual);
        EXPECT_EQ(lfeChecked, 31); // one LFE channel in every frame
        EXPECT_GT(shortFrames, 0); // the other channels did switch
        const auto d = testenc::decode(s, enc);
        EXPECT_EQ(d.errors, 0) << d.firstError;
        EXPECT_EQ(d.frames, 31);
    }
}

// --- Block switching in a narrow coded band ---------------------------------

// Bursts of a tone at `hz` over a steady low tone, with 32-sample raised-cosine
// onsets (which keep the bursts' energy near their tone) every 0.3 s.
std::vector<double> tonalBursts(int length, double hz) {
    std::vector<double> x = testsig::sine(length, 150.0, 48000, 3000.0);
    constexpr int kPeriod = 14400, kBurst = 2400, kOnset = 32;
    for (int start = 4000; start + kBurst < length; start += kPeriod)
        for (int i = 0; i < kBurst; i++) {
            const double rise =
                i < kOnset ? 0.5 - 0.5 * std::cos(3.14159265358979 * i / kOnset) : 1.0;
            const double decay = std::exp(-4.0 * i / kBurst);
            x[start + i] +=
                12000.0 * rise * decay * std::sin(2.0 * 3.14159265358979 * hz * i / 48000);
        }
    return x;
}

// Short frames of a mono stream at a bandwidth.
int shortFramesOf(const std::vector<double> &input, uint32_t bandWidth) {
    uint32_t samples = 0, maxBytes = 0;
    testenc::Encoder h(nuboEncOpen(48000, 1, &samples, &maxBytes));
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    cfg->psyModelIndex = kPerceptual;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->bitRate = 32000;
    cfg->bandWidth = bandWidth;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
    std::vector<float> block(samples);
    std::vector<unsigned char> out(maxBytes);
    int shortFrames = 0;
    for (size_t call = 0; (call + 1) * samples <= input.size(); call++) {
        for (uint32_t i = 0; i < samples; i++)
            block[i] = static_cast<float>(input[call * samples + i]);
        const int bytes =
            nuboEncEncode(h.get(), block.data(), samples, out.data(), static_cast<int>(maxBytes));
        EXPECT_GE(bytes, 0);
        if (bytes > 0 && h->coders[0].blockType == EIGHT_SHORT_SEQUENCE) shortFrames++;
    }
    return shortFrames;
}

// Where the coded band ends far below the block's own (5 kHz at 48 kHz),
// bursts above it leave the blocks long: they would cost short blocks and
// nothing of them is coded. Bursts inside it still switch, and in a wide
// band the high bursts switch as before.
TEST(PerceptualBlocks, NarrowCodedBandSwitchesForItsOwnAttacksOnly) {
    const int length = 48000 * 3;
    const std::vector<double> high = tonalBursts(length, 14000.0);
    const std::vector<double> low = tonalBursts(length, 2000.0);
    EXPECT_EQ(shortFramesOf(high, 5000), 0);
    EXPECT_GE(shortFramesOf(low, 5000), 8);
    EXPECT_GE(shortFramesOf(high, 16000), 8);
}

} // namespace
