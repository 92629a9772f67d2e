// LOAS output (stream-format=loas): every buffer one LOAS frame, read back
// by the tests' own reader, whose StreamMuxConfig carries the decoder
// configuration that raw output gives codec_data: in every frame by
// default, every loas-config-interval frames when set, and in the first
// frame after a flush. Through aacparse, unchanged, FFmpeg's LATM decoder
// plays it at the input's exact length once the clipping is applied,
// aligned to the input and with each channel at its level, for LC, HE and
// HE v2 in mono, stereo and 5.1; and quad, which ADTS refuses under HE, with
// its program config element in the StreamMuxConfig (straight from the
// element: GStreamer 1.22's aacparse cannot read a LOAS configuration
// without a standard channel configuration and drops every such frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "element_harness.h"
#include "nuboenc.h"
#include "support/latm_reader.h"
#include "support/signals.h"

namespace {

using gsttest::Decoded;
using gsttest::ElementRun;
using gsttest::Frame;
using gsttest::Input;

const char *const kLoas = "audio/mpeg, mpegversion=(int)4, stream-format=loas";
const char *const kRaw = "audio/mpeg, mpegversion=(int)4, stream-format=raw";

struct Case {
    const char *name;
    const char *properties;
    int channels;
    uint64_t mask; // GStreamer channel mask; 0: the default positions
    int rate;
    int lfe;       // the input channel of the LFE, -1 for none
    bool standard; // a standard channel configuration describes the layout
};

const Case kCases[] = {
    {"LC mono", "profile=lc", 1, 0, 48000, -1, true},
    {"LC stereo", "profile=lc bitrate=128000", 2, 0, 44100, -1, true},
    {"LC 5.1", "profile=lc", 6, 0x3f, 48000, 3, true},
    {"HE mono", "profile=he", 1, 0, 48000, -1, true},
    {"HE stereo", "profile=he bitrate=48000", 2, 0, 44100, -1, true},
    {"HE 5.1", "profile=he", 6, 0x3f, 48000, 3, true},
    {"HE quad", "profile=he", 4, 0x33, 48000, -1, false},
    {"HE v2 stereo", "profile=hev2 bitrate=32000", 2, 0, 48000, -1, true},
};

// Channel 0 carries music (for the alignment), channel i > 0 a tone of
// 500 + 300 i Hz (80 Hz on the LFE), 12 dB below full scale.
double toneOf(const Case &c, int i) {
    return i == c.lfe ? 80.0 : 500.0 + 300.0 * i;
}

std::vector<std::vector<double>> signals(const Case &c, int samples) {
    std::vector<std::vector<double>> channels{testsig::music(samples, c.rate, 11)};
    for (int i = 1; i < c.channels; ++i)
        channels.push_back(testsig::sine(samples, toneOf(c, i), c.rate, 8000.0));
    return channels;
}

Input inputOf(const Case &c) {
    Input input;
    input.rate = c.rate;
    input.channels = c.channels;
    input.mask = c.mask;
    return input;
}

// Codes `pcm` to its end; the buffers that came out.
std::vector<Frame> code(ElementRun &run, const Case &c, const std::vector<double> &pcm) {
    run.start(inputOf(c));
    EXPECT_EQ(run.push(pcm, 0), GST_FLOW_OK);
    run.eos();
    const std::vector<Frame> frames = run.take();
    EXPECT_FALSE(frames.empty()) << "no frames; errors: "
                                 << testing::PrintToString(run.messages(GST_MESSAGE_ERROR));
    return frames;
}

// The codec_data raw output of the same settings carries.
std::vector<uint8_t> rawCodecData(const Case &c) {
    ElementRun raw(c.properties, kRaw);
    code(raw, c, testsig::interleave(signals(c, 4096)));
    return raw.codecData();
}

// The buffers, back to back, are an AudioSyncStream of one LOAS frame per
// buffer; the StreamMuxConfig is in frame k when `withConfig(k)`, carrying
// `config`.
template <typename WithConfig>
void expectLoasFrames(const std::vector<Frame> &frames, const std::vector<uint8_t> &config,
                      WithConfig withConfig) {
    std::vector<uint8_t> stream;
    for (const Frame &f : frames) stream.insert(stream.end(), f.bytes.begin(), f.bytes.end());
    const latmread::Stream s = latmread::readLoas(stream);
    ASSERT_EQ(s.error, "");
    ASSERT_EQ(s.elements.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(static_cast<size_t>(s.loasLengths[k]) + 3, frames[k].bytes.size())
            << "frame " << k;
        const latmread::Element &e = s.elements[k];
        EXPECT_EQ(e.hasConfig, withConfig(k)) << "frame " << k;
        EXPECT_EQ(e.useSameStreamMux, e.hasConfig ? 0 : 1) << "frame " << k;
        if (e.hasConfig) {
            EXPECT_EQ(e.config.audio.bytes, config) << "frame " << k;
        }
    }
}

// The lag, within +-range samples, at which `decoded` matches `reference`
// best.
int bestLag(const std::vector<double> &reference, const std::vector<float> &decoded, int range) {
    int best = 0;
    double bestSum = -1e300;
    for (int lag = -range; lag <= range; ++lag) {
        double sum = 0.0;
        for (size_t i = 0; i < reference.size(); ++i) {
            const long j = static_cast<long>(i) + lag;
            if (j >= 0 && j < static_cast<long>(decoded.size())) sum += reference[i] * decoded[j];
        }
        if (sum > bestSum) bestSum = sum, best = lag;
    }
    return best;
}

// The decoded channel of input channel i: FFmpeg gives a mono HE stream as
// two channels (both the mono one) and places 5.1 and quad in the input's
// order.
void expectDecoded(const Case &c, const std::vector<std::vector<double>> &in, const Decoded &d,
                   int samples) {
    ASSERT_EQ(d.raw.errors, 0) << d.raw.firstError;
    ASSERT_EQ(d.length(), static_cast<size_t>(samples));
    if (c.channels > 1) {
        ASSERT_EQ(d.pcm.size(), static_cast<size_t>(c.channels));
    } else {
        ASSERT_LE(d.pcm.size(), 2u);
    }
    EXPECT_EQ(bestLag(in[0], d.pcm[0], 300), 0) << "the decoded signal is not aligned";
    const size_t first = static_cast<size_t>(c.rate / 4), last = static_cast<size_t>(samples);
    const double level = 8000.0 * 8000.0 / 2.0;
    for (int i = 1; i < c.channels; ++i) {
        const double own =
            gsttest::tonePower(d.pcm[static_cast<size_t>(i)], toneOf(c, i), c.rate, first, last);
        EXPECT_NEAR(10 * std::log10(own / level), 0.0, 2.0) << "channel " << i;
        for (int j = 1; j < c.channels && c.channels > 2; ++j) {
            if (j == i) continue;
            const double other = gsttest::tonePower(d.pcm[static_cast<size_t>(i)], toneOf(c, j),
                                                    c.rate, first, last);
            EXPECT_LT(10 * std::log10(other / own), -40.0)
                << "channel " << j << " leaks into " << i;
        }
    }
}

TEST(GstLoas, FramesCarryTheConfigurationAndDecodeAlignedThroughAacparse) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const int samples = c.rate + 777; // a second and a part of a frame
        const std::vector<std::vector<double>> in = signals(c, samples);
        const std::vector<double> pcm = testsig::interleave(in);
        ElementRun run(c.properties, kLoas);
        const std::vector<Frame> frames = code(run, c, pcm);
        EXPECT_EQ(run.streamFormat(), "loas");
        EXPECT_TRUE(run.codecData().empty()) << "LOAS caps carry no codec_data";
        const std::vector<uint8_t> config = rawCodecData(c);
        ASSERT_FALSE(config.empty());
        expectLoasFrames(frames, config, [](size_t) { return true; });
        if (!c.standard) {
            expectDecoded(c, in, gsttest::decode(frames, {}, c.rate, c.channels, "aac_latm"),
                          samples);
            continue;
        }

        ElementRun parsed(c.properties, kLoas, "aacparse");
        const std::vector<Frame> through = code(parsed, c, pcm);
        ASSERT_EQ(through.size(), frames.size()) << "aacparse passes every frame";
        for (size_t k = 0; k < frames.size(); ++k) {
            EXPECT_EQ(through[k].bytes, frames[k].bytes) << "frame " << k;
            EXPECT_EQ(through[k].clipStart, frames[k].clipStart) << "frame " << k;
            EXPECT_EQ(through[k].clipEnd, frames[k].clipEnd) << "frame " << k;
        }
        expectDecoded(c, in, gsttest::decode(through, {}, c.rate, c.channels, "aac_latm"), samples);
    }
}

// loas-config-interval=N: the StreamMuxConfig in every N-th frame, and in
// the first one a new instance codes after a flushing seek; FFmpeg plays
// every frame of it.
TEST(GstLoas, ConfigurationIntervalAndRestartAfterAFlush) {
    const Case c{"LC stereo every 4th", "profile=lc loas-config-interval=4", 2, 0, 48000, -1, true};
    // 21 blocks before the flush give 18 frames (the base class and the
    // library hold the rest, which the flush discards).
    const int samples = 22000;
    const std::vector<double> pcm = testsig::interleave(signals(c, samples));
    ElementRun run(c.properties, kLoas);
    guint interval = 0;
    g_object_get(run.element(), "loas-config-interval", &interval, nullptr);
    EXPECT_EQ(interval, 4u);
    run.start(inputOf(c));
    ASSERT_EQ(run.push(pcm, 0), GST_FLOW_OK);
    const std::vector<Frame> before = run.take();
    // A writer that went on counting across the flush would not put the
    // configuration into the first frame after it.
    ASSERT_NE(before.size() % 4, 0u);
    run.flush(GST_SECOND);
    ASSERT_EQ(run.push(pcm, GST_SECOND), GST_FLOW_OK);
    run.eos();
    const std::vector<Frame> after = run.take();
    ASSERT_GT(before.size(), 8u);
    ASSERT_GT(after.size(), 8u);
    const std::vector<uint8_t> config = rawCodecData(c);
    expectLoasFrames(before, config, [](size_t k) { return k % 4 == 0; });
    expectLoasFrames(after, config, [](size_t k) { return k % 4 == 0; });
    const Decoded d = gsttest::decode(after, {}, c.rate, c.channels, "aac_latm");
    EXPECT_EQ(d.raw.errors, 0) << d.raw.firstError;
    EXPECT_EQ(d.length(), static_cast<size_t>(samples));
}

// Downstream's caps choose the stream format: LOAS only when they take
// nothing else.
TEST(GstLoas, DownstreamChoosesTheStreamFormat) {
    struct Format {
        const char *downstream;
        const char *format;
        bool codecData;
    };
    const Format formats[] = {
        {"audio/mpeg, mpegversion=(int)4", "raw", true},
        {"audio/mpeg, mpegversion=(int)4, stream-format=(string){ raw, loas }", "raw", true},
        {kLoas, "loas", false},
        {"audio/mpeg, mpegversion=(int)4, stream-format=adts", "adts", false},
    };
    const Case c{"LC stereo", "", 2, 0, 48000, -1, true};
    for (const Format &f : formats) {
        SCOPED_TRACE(f.downstream);
        ElementRun run(c.properties, f.downstream);
        code(run, c, testsig::interleave(signals(c, 4096)));
        EXPECT_EQ(run.streamFormat(), f.format);
        EXPECT_EQ(run.codecData().empty(), !f.codecData);
    }
}

} // namespace
