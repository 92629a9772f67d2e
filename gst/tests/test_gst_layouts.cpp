// Every channel layout the element takes, decoded with FFmpeg channel by
// channel: each input channel carries a tone of its own, which must come out
// of the decoded channel of the same speaker at its level, and of no other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "element_harness.h"
#include "support/signals.h"

namespace {

using gsttest::Decoded;
using gsttest::ElementRun;
using gsttest::Frame;
using gsttest::Input;

struct Layout {
    const char *name;
    int channels;
    uint64_t mask; // GStreamer channel mask
    bool unpositioned;
    // Whether a standard channel configuration describes it (else a program
    // config element does).
    bool standard;
    // The speaker FFmpeg's decoder must place each input channel on.
    std::vector<AVChannel> speakers;
};

const Layout kLayouts[] = {
    {"mono", 1, 0, false, true, {AV_CHAN_FRONT_CENTER}},
    {"stereo", 2, 0, false, true, {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT}},
    // FL FR LFE, also what audiotestsrc gives three channels.
    {"2.1", 3, 0xb, false, false, {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_LOW_FREQUENCY}},
    {"3.0", 3, 0x7, false, true, {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER}},
    {"3.0 back centre",
     3,
     0x103,
     false,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_CENTER}},
    // FL FR RL RR, also what audiotestsrc gives four channels.
    {"quad",
     4,
     0x33,
     false,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT}},
    // Unpositioned channels are taken in the WAV order of their count.
    {"4 unpositioned",
     4,
     0,
     true,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT}},
    {"4.0",
     4,
     0x107,
     false,
     true,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_CENTER}},
    {"5.0",
     5,
     0x37,
     false,
     true,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_BACK_LEFT,
      AV_CHAN_BACK_RIGHT}},
    {"5.1",
     6,
     0x3f,
     false,
     true,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT}},
    // FL FR FC LFE RC SL SR.
    {"6.1",
     7,
     0xd0f,
     false,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_CENTER, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT}},
    // FL FR FC LFE RL RR RC, what audiotestsrc gives seven channels.
    {"6.1 back",
     7,
     0x13f,
     false,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT, AV_CHAN_BACK_CENTER}},
    {"7.1",
     8,
     0xc3f,
     false,
     false,
     {AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT, AV_CHAN_FRONT_CENTER, AV_CHAN_LOW_FREQUENCY,
      AV_CHAN_BACK_LEFT, AV_CHAN_BACK_RIGHT, AV_CHAN_SIDE_LEFT, AV_CHAN_SIDE_RIGHT}},
};

// The tone of input channel i: 80 Hz on an LFE, else 300 Hz apart from
// 500 Hz on (all well inside the band of every profile).
double toneOf(const Layout &layout, int i) {
    return layout.speakers[static_cast<size_t>(i)] == AV_CHAN_LOW_FREQUENCY ? 80.0
                                                                            : 500.0 + 300.0 * i;
}

// A tone of its own in every channel, 12 dB below full scale.
std::vector<double> tones(const Layout &layout, int samples, int rate) {
    std::vector<std::vector<double>> channels;
    for (int i = 0; i < layout.channels; ++i)
        channels.push_back(testsig::sine(samples, toneOf(layout, i), rate, 8000.0));
    return testsig::interleave(channels);
}

struct Coding {
    const char *properties;
    const char *downstream;
    // The most a tone may show in another channel, dB below its own level.
    double leak = -40.0;
};

const char *const kRaw = "audio/mpeg, mpegversion=(int)4, stream-format=raw";
const char *const kAdts = "audio/mpeg, mpegversion=(int)4, stream-format=adts";

// The decoded channels input channel i must come out of: the one of its
// speaker. FFmpeg's decoder gives a mono high-efficiency stream as two
// channels (it readies them for parametric stereo it might find), both the
// mono one.
std::vector<size_t> decodedChannelsOf(const Layout &layout, int i, const Decoded &d) {
    const AVChannel speaker = layout.speakers[static_cast<size_t>(i)];
    const std::vector<int> &got = d.raw.speakers;
    if (layout.channels == 1 && got == std::vector<int>{AV_CHAN_FRONT_LEFT, AV_CHAN_FRONT_RIGHT})
        return {0, 1};
    for (size_t c = 0; c < got.size(); ++c)
        if (got[c] == speaker) return {c};
    return {};
}

std::string speakerName(int speaker) {
    char name[32];
    av_channel_name(name, sizeof name, static_cast<AVChannel>(speaker));
    return name;
}

// Tone i at its level in `x`, every other tone at least coding.leak below.
void expectTone(const Layout &layout, const Coding &coding, int i, const std::vector<float> &x,
                const std::string &name) {
    const int rate = 48000;
    const size_t first = rate / 4, last = x.size() - rate / 8;
    const double level = 8000.0 * 8000.0 / 2.0;
    const double own = gsttest::tonePower(x, toneOf(layout, i), rate, first, last);
    EXPECT_NEAR(10 * std::log10(own / level), 0.0, 2.0)
        << "input channel " << i << " in decoded " << name;
    for (int j = 0; j < layout.channels; ++j) {
        if (j == i) continue;
        const double other = gsttest::tonePower(x, toneOf(layout, j), rate, first, last);
        EXPECT_LT(10 * std::log10(other / own), coding.leak)
            << "input channel " << j << " leaks into decoded " << name;
    }
}

void expectTonesInPlace(const Layout &layout, const Coding &coding) {
    const int rate = 48000, samples = rate;
    ElementRun run(coding.properties, coding.downstream);
    Input input;
    input.rate = rate;
    input.channels = layout.channels;
    input.mask = layout.mask;
    input.unpositioned = layout.unpositioned;
    run.start(input);
    ASSERT_EQ(run.push(tones(layout, samples, rate), 0), GST_FLOW_OK);
    run.eos();
    const std::vector<Frame> frames = run.take();
    ASSERT_FALSE(frames.empty()) << "no frames; errors: "
                                 << testing::PrintToString(run.messages(GST_MESSAGE_ERROR));
    const Decoded d = gsttest::decode(frames, run.codecData(), rate, layout.channels);
    ASSERT_EQ(d.raw.errors, 0) << d.raw.firstError;
    ASSERT_EQ(d.length(), static_cast<size_t>(samples));
    std::vector<size_t> placed;
    for (int i = 0; i < layout.channels; ++i) {
        const std::vector<size_t> decoded = decodedChannelsOf(layout, i, d);
        ASSERT_FALSE(decoded.empty())
            << "no decoded channel is " << speakerName(layout.speakers[static_cast<size_t>(i)]);
        for (size_t c : decoded) {
            expectTone(layout, coding, i, d.pcm[c], speakerName(d.raw.speakers[c]));
            placed.push_back(c);
        }
    }
    EXPECT_EQ(placed.size(), d.pcm.size()) << "decoded channels without an input channel";
}

TEST(GstLayouts, EveryChannelDecodesOnItsSpeakerLowComplexity) {
    const Coding lc{"", kRaw};
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        expectTonesInPlace(layout, lc);
    }
}

// High efficiency, whose decoder configuration signals the replication and
// the core's rate (and, where the layout needs one, a program config
// element); with parametric stereo, stereo alone.
TEST(GstLayouts, EveryChannelDecodesOnItsSpeakerHighEfficiency) {
    const Coding he{"profile=he", kRaw};
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        expectTonesInPlace(layout, he);
    }
    // Parametric stereo sends the pair's level differences in steps up to
    // 25 dB: a tone shows in the other channel about that far below its own
    // (measured 27 and 22 dB).
    SCOPED_TRACE("HE v2");
    expectTonesInPlace(kLayouts[1], {"profile=hev2", kRaw, -15.0});
}

// ADTS: the element frames a layout without a standard channel
// configuration itself, a program config element leading every frame, as
// the command line does (for Main and LTP too); under high efficiency it
// refuses such a layout, as the command line does, and says why.
TEST(GstLayouts, EveryChannelDecodesOnItsSpeakerThroughAdts) {
    for (const Layout &layout : kLayouts) {
        SCOPED_TRACE(layout.name);
        expectTonesInPlace(layout, {"", kAdts});
        if (layout.standard) {
            expectTonesInPlace(layout, {"profile=he", kAdts});
            continue;
        }
        ElementRun run("profile=he", kAdts);
        Input input;
        input.channels = layout.channels;
        input.mask = layout.mask;
        input.unpositioned = layout.unpositioned;
        run.start(input);
        EXPECT_NE(run.push(tones(layout, 4096, input.rate), 0), GST_FLOW_OK);
        const std::vector<std::string> errors = run.messages(GST_MESSAGE_ERROR);
        const std::string why = "has no standard channel configuration, which ADTS needs for the "
                                "he profile; use stream-format=raw";
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string &e) {
            return e.find(why) != std::string::npos;
        })) << testing::PrintToString(errors);
    }
    const Layout &surround71 = kLayouts[sizeof kLayouts / sizeof kLayouts[0] - 1];
    for (const char *profile : {"profile=main", "profile=ltp"}) {
        SCOPED_TRACE(profile);
        expectTonesInPlace(surround71, {profile, kAdts});
    }
}

} // namespace
