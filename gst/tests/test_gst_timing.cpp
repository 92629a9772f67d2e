// The element's buffers on the input's time line: timestamps, durations and
// clipping, the frames a drain returns for inputs of every length, and what
// FFmpeg decodes from them once the announced delay is clipped.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "element_harness.h"
#include "nuboenc.h"
#include "support/signals.h"

namespace {

using gsttest::Decoded;
using gsttest::ElementRun;
using gsttest::Frame;
using gsttest::Input;

// The frame timing the library's header promises for a profile.
struct Profile {
    const char *properties;
    int frameSamples, delay;
};
const Profile kLc{"profile=lc", NUBOENC_FRAME_LENGTH, NUBOENC_DELAY};
const Profile kHe{"profile=he", NUBOENC_HE_FRAME_LENGTH, NUBOENC_HE_DELAY};
const Profile kHeV2{"profile=hev2", NUBOENC_HE_FRAME_LENGTH, NUBOENC_HE_V2_DELAY};
const Profile kProfiles[] = {kLc, kHe, kHeV2};

int64_t frameCount(const Profile &p, int64_t samples) {
    return (samples + p.delay + p.frameSamples - 1) / p.frameSamples;
}

GstClockTime at(int64_t samples, int rate) {
    return gst_util_uint64_scale(static_cast<guint64>(samples), GST_SECOND, rate);
}

// Stereo: music-like in the left channel, a 1 kHz tone in the right.
std::vector<double> stereoInput(int samples, int rate) {
    const std::vector<double> left = testsig::music(samples, rate, 7);
    const std::vector<double> right = testsig::sine(samples, 1000.0, rate, 6000.0);
    return testsig::interleave({left, right});
}

// One tone in both channels, the right 3 dB below the left: a stereo image
// that parametric stereo keeps within a frame or two.
std::vector<double> tonePair(int samples, int rate) {
    const std::vector<double> left = testsig::sine(samples, 700.0, rate, 7000.0);
    const std::vector<double> right = testsig::sine(samples, 700.0, rate, 5000.0);
    return testsig::interleave({left, right});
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

double rms(const std::vector<float> &x, size_t first, size_t last) {
    double sum = 0.0;
    for (size_t i = first; i < last; ++i) sum += static_cast<double>(x[i]) * x[i];
    return last > first ? std::sqrt(sum / static_cast<double>(last - first)) : 0.0;
}

// Timestamps and durations of a stream coded from `start` (a perfect
// stream): frame k begins k frames after the first, which primes the
// decoder; together they last the input and the delay.
void expectTimeline(const std::vector<Frame> &frames, const Profile &p, int64_t samples, int rate,
                    GstClockTime start) {
    ASSERT_EQ(static_cast<int64_t>(frames.size()), frameCount(p, samples));
    const int64_t end = samples + p.delay;
    for (size_t k = 0; k < frames.size(); ++k) {
        const int64_t first = static_cast<int64_t>(k) * p.frameSamples;
        const int64_t last = std::min<int64_t>(first + p.frameSamples, end);
        // Exact, but for the base class's rounding of a time line it rebases
        // (at new caps): 1 ns.
        const auto near = [](GstClockTime a, GstClockTime b) { return a > b ? a - b : b - a; };
        EXPECT_LE(near(frames[k].pts, start + at(first, rate)), 1u) << "frame " << k;
        EXPECT_LE(near(frames[k].duration, at(last, rate) - at(first, rate)), 2u) << "frame " << k;
    }
}

// Clipping: the delay from the start, the padding of the last frame from
// its end.
void expectClipping(const std::vector<Frame> &frames, const Profile &p, int64_t samples) {
    int64_t start = p.delay;
    for (size_t k = 0; k < frames.size(); ++k) {
        const int64_t clip = std::min<int64_t>(start, p.frameSamples);
        EXPECT_EQ(static_cast<int64_t>(frames[k].clipStart), clip) << "frame " << k;
        start -= clip;
        const int64_t padding =
            static_cast<int64_t>(frames.size()) * p.frameSamples - (samples + p.delay);
        EXPECT_EQ(static_cast<int64_t>(frames[k].clipEnd), k + 1 == frames.size() ? padding : 0)
            << "frame " << k;
    }
}

TEST(GstTiming, BuffersFollowTheInputTimeLineAndDecodeAligned) {
    const int rate = 48000, samples = rate; // one second
    const GstClockTime start = 2 * GST_SECOND;
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.properties);
        ElementRun run(p.properties);
        Input input;
        input.rate = rate;
        run.start(input);
        const std::vector<double> pcm = stereoInput(samples, rate);
        // Blocks of 480 samples: the base class gathers the library's blocks.
        ASSERT_EQ(run.push(pcm, start, 480), GST_FLOW_OK);
        run.eos();
        const std::vector<Frame> frames = run.take();
        expectTimeline(frames, p, samples, rate, start);
        expectClipping(frames, p, samples);
        const Decoded d = gsttest::decode(frames, run.codecData(), rate, 2);
        ASSERT_EQ(d.raw.errors, 0) << d.raw.firstError;
        ASSERT_EQ(d.length(), static_cast<size_t>(samples));
        // The clipped decoder output is the input, sample for sample in time.
        EXPECT_EQ(bestLag(gsttest::channelOf(pcm, 2, 0), d.pcm[0], 300), 0);
        EXPECT_EQ(bestLag(gsttest::channelOf(pcm, 2, 1), d.pcm[1], 300) % 48, 0);
    }
}

// An input of any length gives the frames that hold it: N samples give
// ceil((N + delay) / frame) frames, all pushed at the end of the stream, and
// exactly N samples decode once the clipping is applied.
void expectDrained(const Profile &p, int samples) {
    const int rate = 48000;
    ElementRun run(p.properties, "audio/mpeg, mpegversion=(int)4, stream-format=adts");
    Input input;
    input.rate = rate;
    run.start(input);
    // The same tone in both channels: parametric stereo, which needs a few
    // frames to settle the image of two, keeps it at its level.
    const std::vector<double> tone = testsig::sine(samples, 1000.0, rate, 8000.0);
    const std::vector<double> pcm = testsig::interleave({tone, tone});
    ASSERT_EQ(run.push(pcm, 0), GST_FLOW_OK);
    run.eos();
    const std::vector<Frame> frames = run.take();
    expectTimeline(frames, p, samples, rate, 0);
    expectClipping(frames, p, samples);
    const Decoded d = gsttest::decode(frames, {}, rate, 2);
    ASSERT_EQ(d.raw.errors, 0) << d.raw.firstError;
    EXPECT_EQ(d.clipStart, static_cast<uint64_t>(p.delay));
    ASSERT_EQ(d.length(), static_cast<size_t>(samples));
    if (samples < 1000) return;
    // The tones are there, at their level (within 3 dB), where the input
    // has them.
    const double inputRms = 8000.0 / std::sqrt(2.0);
    for (int c = 0; c < 2; ++c) {
        const double level = rms(d.pcm[c], samples / 4, samples * 3 / 4) / inputRms;
        EXPECT_NEAR(20 * std::log10(level), 0.0, 3.0) << "channel " << c;
    }
}

TEST(GstTiming, DrainReturnsEveryFrameTheInputNeeds) {
    for (const Profile &p : kProfiles)
        for (int samples : {1, 1023, 1024, 1025, 2049}) {
            SCOPED_TRACE(std::string(p.properties) + ", " + std::to_string(samples) + " samples");
            expectDrained(p, samples);
        }
}

// Frames [first, last) of a run.
std::vector<Frame> slice(const std::vector<Frame> &frames, size_t first, size_t last) {
    return std::vector<Frame>(frames.begin() + static_cast<long>(first),
                              frames.begin() + static_cast<long>(std::min(last, frames.size())));
}

// A stream coded from `start` whose decoded samples, after clipping, are
// `samples` long and hold the input's tones at their level.
void expectStream(const std::vector<Frame> &frames, const std::vector<uint8_t> &codecData,
                  const Profile &p, const std::vector<double> &pcm, int channels, int rate,
                  GstClockTime start) {
    const auto samples = static_cast<int64_t>(pcm.size() / static_cast<size_t>(channels));
    expectTimeline(frames, p, samples, rate, start);
    expectClipping(frames, p, samples);
    const Decoded d = gsttest::decode(frames, codecData, rate, channels);
    ASSERT_EQ(d.raw.errors, 0) << d.raw.firstError;
    ASSERT_EQ(d.length(), static_cast<size_t>(samples));
    for (int c = 0; c < channels; ++c) {
        const std::vector<double> in = gsttest::channelOf(pcm, channels, c);
        std::vector<float> reference(in.begin(), in.end());
        const double level = rms(d.pcm[static_cast<size_t>(c)], samples / 4, samples * 3 / 4) /
                             rms(reference, samples / 4, samples * 3 / 4);
        EXPECT_NEAR(20 * std::log10(level), 0.0, 3.0) << "channel " << c;
    }
}

// A gap in the input's timestamps, with hard-resync and perfect timestamps:
// the base class drains at the gap, and the element codes what follows as a
// stream of its own from the time after the gap.
TEST(GstTiming, CodingGoesOnAfterAGap) {
    const int rate = 48000, samples = rate / 2;
    const GstClockTime resume = 700 * GST_MSECOND;
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.properties);
        ElementRun run(std::string(p.properties) + " perfect-timestamp=true hard-resync=true");
        Input input;
        input.rate = rate;
        run.start(input);
        const std::vector<double> before = stereoInput(samples, rate);
        const std::vector<double> after = tonePair(samples, rate);
        ASSERT_EQ(run.push(before, 0), GST_FLOW_OK);
        ASSERT_EQ(run.push(after, resume), GST_FLOW_OK);
        run.eos();
        const std::vector<Frame> frames = run.take();
        const auto first = static_cast<size_t>(frameCount(p, samples));
        ASSERT_EQ(frames.size(), 2 * first);
        const std::vector<uint8_t> codecData = run.codecData();
        expectStream(slice(frames, 0, first), codecData, p, before, 2, rate, 0);
        expectStream(slice(frames, first, frames.size()), codecData, p, after, 2, rate, resume);
        // One decoder through both: the second stream's priming frames clip
        // what the first left in the decoder.
        const Decoded d = gsttest::decode(frames, codecData, rate, 2);
        EXPECT_EQ(d.raw.errors, 0) << d.raw.firstError;
        EXPECT_EQ(d.length(), static_cast<size_t>(2 * samples));
    }
}

// A flushing seek discards what the element holds; what follows is coded
// from the segment's start as a stream of its own.
TEST(GstTiming, FlushingSeekStartsAFreshStream) {
    const int rate = 48000, samples = rate / 2;
    const GstClockTime seekTo = 5 * GST_SECOND;
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.properties);
        ElementRun run(p.properties);
        Input input;
        input.rate = rate;
        run.start(input);
        ASSERT_EQ(run.push(stereoInput(samples, rate), 0), GST_FLOW_OK);
        const size_t beforeSeek = run.take().size();
        EXPECT_LT(beforeSeek, static_cast<size_t>(frameCount(p, samples)));
        run.flush(seekTo);
        const std::vector<double> after = tonePair(samples, rate);
        ASSERT_EQ(run.push(after, seekTo), GST_FLOW_OK);
        run.eos();
        expectStream(run.take(), run.codecData(), p, after, 2, rate, seekTo);
    }
}

// New caps mid-stream: the base class drains the stream of the old format
// (when the next buffer comes), and the element codes the new one, with its
// own configuration, from that buffer on.
TEST(GstTiming, RenegotiationMidStreamDrainsAndGoesOn) {
    const int samples = 30000;
    for (const Profile &p : kProfiles) {
        SCOPED_TRACE(p.properties);
        ElementRun run(p.properties);
        Input stereo48;
        stereo48.rate = 48000;
        run.start(stereo48);
        const std::vector<double> first = stereoInput(samples, stereo48.rate);
        ASSERT_EQ(run.push(first, 0), GST_FLOW_OK);
        const std::vector<uint8_t> firstConfig = run.codecData();
        Input next = stereo48;
        next.rate = 44100;
        next.format = "S16LE";
        if (p.frameSamples == NUBOENC_FRAME_LENGTH) next.channels = 1;
        const GstClockTime start = at(samples, stereo48.rate);
        run.renegotiate(next);
        const std::vector<double> second = next.channels == 1
                                               ? testsig::sine(samples, 600.0, next.rate, 7000.0)
                                               : tonePair(samples, next.rate);
        ASSERT_EQ(run.push(second, start), GST_FLOW_OK);
        run.eos();
        const std::vector<uint8_t> secondConfig = run.codecData();
        EXPECT_NE(secondConfig, firstConfig);
        const std::vector<Frame> frames = run.take();
        const auto split = static_cast<size_t>(frameCount(p, samples));
        ASSERT_GE(frames.size(), split);
        expectStream(slice(frames, 0, split), firstConfig, p, first, 2, stereo48.rate, 0);
        expectStream(slice(frames, split, frames.size()), secondConfig, p, second, next.channels,
                     next.rate, start);
    }
}

} // namespace
