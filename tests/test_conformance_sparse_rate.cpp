// The perceptual engine's rate on sparse signals: speech-like bursts between
// stretches of digital silence, ending in a fade. The reservoir overflows in
// the pauses, and the frames that would overflow it are padded with fill
// elements, so that the stream keeps the asked rate while the reservoir stays
// within the decoder's buffer and the ADTS headers report its fullness; the
// padding changes nothing a decoder outputs, and a stream without a rate is
// never padded.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>

#include "support/encode.h"
#include "support/encoder_internals.h"
#include "support/frame_start.h"
#include "support/signals.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBufferBitsPerChannel = 6144.0; // the decoder's input buffer
constexpr int kLcDelay = 1024;

// A voiced burst: a 100-220 Hz fundamental with a slow vibrato, its harmonics
// shaped by a formant near 700 Hz, rising and falling over the burst.
void addBurst(std::vector<double> &x, int start, int length, double f0, double rate) {
    double phase = 0.0;
    for (int n = 0; n < length && start + n < static_cast<int>(x.size()); n++) {
        const double t = n / rate;
        phase += 2.0 * kPi * f0 * (1.0 + 0.06 * std::sin(2.0 * kPi * 3.0 * t)) / rate;
        double v = 0.0;
        for (int k = 1; k * f0 < 4000.0; k++) {
            const double d = (k * f0 - 700.0) / 900.0;
            v += std::exp(-0.5 * d * d) * std::sin(k * phase) / k;
        }
        x[start + n] += 7000.0 * v * std::sqrt(std::sin(kPi * n / length));
    }
}

// Bursts of 0.15 to 0.5 s apart by 0.1 to 0.9 s of digital silence; the
// last second fades from the last burst's level to nothing.
std::vector<double> speechBursts(int length, double rate, uint32_t seed) {
    std::vector<double> x(length, 0.0);
    testsig::Noise random(seed);
    auto uniform = [&](double lo, double hi) { return lo + (hi - lo) * 0.5 * (random.next() + 1); };
    const int fadeFrom = length - static_cast<int>(2 * rate);
    int p = static_cast<int>(0.3 * rate);
    while (p < fadeFrom) {
        const int n = static_cast<int>(uniform(0.15, 0.5) * rate);
        addBurst(x, p, n, uniform(100.0, 220.0), rate);
        p += n + static_cast<int>(uniform(0.1, 0.9) * rate);
    }
    addBurst(x, fadeFrom, length - fadeFrom, 150.0, rate);
    for (int n = fadeFrom; n < length; n++)
        x[n] *= std::pow(10.0, -4.5 * (n - fadeFrom) / (length - fadeFrom));
    return x;
}

std::vector<std::vector<double>> sparseChannels(uint32_t channels, int length, double rate) {
    std::vector<std::vector<double>> x;
    for (uint32_t c = 0; c < channels; c++) x.push_back(speechBursts(length, rate, 7 + c));
    return x;
}

struct Stream {
    uint32_t objectType, sampleRate, channels, bitRate; // rate per channel
    double rate() const { return static_cast<double>(bitRate) * channels; }
    // Channels the core codes, and its frame's share of the rate.
    uint32_t codedChannels() const { return objectType == 29 ? 1 : channels; }
    double frameBits() const {
        return rate() * (testenc::highEfficiency(objectType) ? 2048.0 : 1024.0) / sampleRate;
    }
};

testenc::Settings settingsOf(const Stream &s) {
    testenc::Settings t;
    t.objectType = s.objectType;
    t.sampleRate = s.sampleRate;
    t.channels = s.channels;
    t.bitRate = s.bitRate;
    t.psyModelIndex = 1;
    return t;
}

size_t streamBytes(const testenc::Encoded &e) {
    size_t bytes = 0;
    for (const auto &f : e.frames) bytes += f.size();
    return bytes;
}

// The decoder's buffer as the frames fill and drain it, from full: no frame
// takes more than the buffer holds, none leaves more than it can hold (the
// bits beyond would be lost to the rate; a frame is whole bytes, so up to
// seven bits may be), and each header's fullness is what the buffer holds
// after its frame, in 32-bit words per channel.
struct BufferTrace {
    double lowest = std::numeric_limits<double>::max();
    double overflow = 0.0; // most bits a frame left beyond the buffer
    int fullnessMiss = 0;  // most words a header's fullness is off by
    int longestRun = 0;    // most consecutive frames beyond their share
};

BufferTrace traceBuffer(const Stream &s, const testenc::Encoded &e) {
    const double share = s.frameBits();
    const double capacity = kBufferBitsPerChannel * s.codedChannels() - share;
    BufferTrace t;
    double fill = capacity;
    for (const auto &frame : e.frames) {
        fill += share - 8.0 * frame.size();
        t.lowest = std::min(t.lowest, fill);
        t.overflow = std::max(t.overflow, fill - capacity);
        fill = std::min(fill, capacity);
        const int words = static_cast<int>(std::max(0.0, fill) / (32.0 * s.codedChannels()));
        t.fullnessMiss =
            std::max(t.fullnessMiss, std::abs(framestart::readAdts(frame).fullness - words));
    }
    return t;
}

struct SparseCase {
    const char *name;
    Stream stream;
};

void PrintTo(const SparseCase &c, std::ostream *os) {
    *os << c.name;
}

class SparseRate : public ::testing::TestWithParam<SparseCase> {};

// The file's bytes over the input's duration land within 3 % of the asked
// rate, through the buffer; FFmpeg decodes every frame, to the exact length.
TEST_P(SparseRate, StreamKeepsAskedRateWithinBuffer) {
    const Stream &s = GetParam().stream;
    const int length = static_cast<int>(s.sampleRate) * 10;
    const testenc::Settings settings = settingsOf(s);
    const auto enc =
        testenc::encodeChannels(settings, sparseChannels(s.channels, length, s.sampleRate));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    const double rate = streamBytes(enc) * 8.0 * s.sampleRate / length;
    std::printf("[ measure  ] %s: asked %.0f bit/s, file %.0f bit/s (%+.2f %%)\n", GetParam().name,
                s.rate(), rate, 100.0 * (rate / s.rate() - 1.0));
    EXPECT_NEAR(rate, s.rate(), 0.03 * s.rate());

    // Low Complexity: a frame of long blocks takes at most 1.3 times its
    // share (the first frames after a pause drew the reservoir down to
    // nothing before), its ADTS header aside.
    if (s.objectType == 2) {
        double longest = 0.0;
        for (const auto &frame : enc.frames) {
            const framestart::LeadingWindow w = framestart::leadingWindow(frame, true);
            if (w.parsed && w.sequence != 2) longest = std::max(longest, 8.0 * frame.size() - 56.0);
        }
        EXPECT_LE(longest, 1.3 * s.frameBits()) << "a long frame drew on the reservoir too far";
    }

    const BufferTrace t = traceBuffer(s, enc);
    EXPECT_GE(t.lowest, 0.0) << "a frame took more than the decoder's buffer held";
    EXPECT_LT(t.overflow, 8.0) << "bits lost beyond the decoder's buffer";
    EXPECT_LE(t.fullnessMiss, 1);

    const auto d = testenc::decode(settings, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size()));
    const size_t frameLength = testenc::highEfficiency(s.objectType) ? 2048 : 1024;
    // FFmpeg gives a mono stream with band replication two channels.
    ASSERT_GE(d.pcm.size(), s.channels);
    EXPECT_EQ(d.pcm[0].size(), enc.frames.size() * frameLength);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, SparseRate,
    ::testing::Values(SparseCase{"LC mono 48 kHz 32 kbit/s", {2, 48000, 1, 32000}},
                      SparseCase{"LC mono 48 kHz 64 kbit/s", {2, 48000, 1, 64000}},
                      SparseCase{"LC mono 48 kHz 128 kbit/s", {2, 48000, 1, 128000}},
                      SparseCase{"LC stereo 44.1 kHz 48 kbit/s", {2, 44100, 2, 24000}},
                      SparseCase{"LC stereo 48 kHz 128 kbit/s", {2, 48000, 2, 64000}},
                      SparseCase{"HE mono 48 kHz 32 kbit/s", {5, 48000, 1, 32000}},
                      SparseCase{"HE stereo 44.1 kHz 64 kbit/s", {5, 44100, 2, 32000}},
                      SparseCase{"HE v2 48 kHz 32 kbit/s", {29, 48000, 2, 16000}}),
    [](const ::testing::TestParamInfo<SparseCase> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; c++)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

struct PaddingCase {
    const char *name;
    Stream stream;
    uint32_t hostBuffer; // bytes of the host's frame buffer; 0: the announced size
    bool pads;           // whether the stream has frames to pad
};

void PrintTo(const PaddingCase &c, std::ostream *os) {
    *os << c.name;
}

class FillPadding : public ::testing::TestWithParam<PaddingCase> {};

// The same signal coded with padding and without: the padded stream differs
// only by the fill elements its frames carry, so FFmpeg decodes both without
// an error to the same samples, aligned with the input; a stream without a
// rate is never padded.
TEST_P(FillPadding, PaddingLeavesTheAudioAsItWas) {
    const PaddingCase &c = GetParam();
    const Stream &s = c.stream;
    const int length = static_cast<int>(s.sampleRate) * 8;
    const auto input = sparseChannels(s.channels, length, s.sampleRate);
    testenc::Settings settings = settingsOf(s);
    settings.outputBytes = c.hostBuffer;
    const auto padded = testenc::encodeChannels(settings, input);
    settings.afterConfiguration = [](nuboEncHandle h, EncoderConfig *) {
        testenc::setFramePadding(h, false);
    };
    const auto plain = testenc::encodeChannels(settings, input);
    ASSERT_TRUE(padded.contractError.empty()) << padded.contractError;
    ASSERT_TRUE(plain.contractError.empty()) << plain.contractError;
    ASSERT_EQ(padded.frames.size(), plain.frames.size());

    size_t grown = 0;
    for (size_t i = 0; i < padded.frames.size(); i++) {
        EXPECT_GE(padded.frames[i].size(), plain.frames[i].size()) << "frame " << i;
        if (c.hostBuffer) {
            EXPECT_LE(padded.frames[i].size(), c.hostBuffer) << "frame " << i;
        }
        grown += padded.frames[i].size() > plain.frames[i].size();
    }
    if (!c.pads) {
        EXPECT_EQ(padded.frames, plain.frames);
        return;
    }
    EXPECT_GT(grown, padded.frames.size() / 4);

    const auto a = testenc::decode(settings, padded);
    const auto b = testenc::decode(settings, plain);
    EXPECT_EQ(a.errors, 0) << a.firstError;
    EXPECT_EQ(b.errors, 0) << b.firstError;
    ASSERT_EQ(a.pcm.size(), s.channels);
    ASSERT_EQ(b.pcm.size(), s.channels);
    for (uint32_t ch = 0; ch < s.channels; ch++) {
        ASSERT_EQ(a.pcm[ch].size(), padded.frames.size() * 1024);
        EXPECT_EQ(a.pcm[ch], b.pcm[ch]) << "channel " << ch;
        // Aligned with the input at the decoder's delay, and coded well.
        const double aligned = refdec::snr(input[ch], a.pcm[ch], kLcDelay, 0, length);
        EXPECT_GT(aligned, 10.0) << "channel " << ch;
        EXPECT_GT(aligned, refdec::snr(input[ch], a.pcm[ch], kLcDelay + 8, 0, length) + 3.0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, FillPadding,
    ::testing::Values(PaddingCase{"mono 64 kbit/s", {2, 48000, 1, 64000}, 0, true},
                      PaddingCase{"stereo 96 kbit/s", {2, 44100, 2, 48000}, 0, true},
                      // Silence would take 341 bytes a frame: the host's
                      // buffer bounds the padding.
                      PaddingCase{
                          "mono 128 kbit/s, 300-byte buffer", {2, 48000, 1, 128000}, 300, true},
                      PaddingCase{"mono without a rate", {2, 48000, 1, 0}, 0, false},
                      PaddingCase{"stereo without a rate", {2, 44100, 2, 0}, 0, false}),
    [](const ::testing::TestParamInfo<PaddingCase> &info) {
        std::string name;
        for (const char *c = info.param.name; *c; c++)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

} // namespace
