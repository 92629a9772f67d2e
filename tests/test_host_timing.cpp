// The host layer's frame timing against what the library does: the calls
// that return no frame before the first, the calls that flush, the frames
// of a stream, and the decoder's delay measured with FFmpeg's decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/encoder.h"
#include "host/frame_timing.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr int kChannels = 2;

struct Coded {
    host::FrameTiming timing{};
    int leadingCalls = -1; // calls with samples before the first frame
    int flushFrames = 0;   // frames the calls without samples returned
    int flushCalls = 0;    // calls without samples made
    int afterFlush = -1;   // what the call after them returned
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config;
};

// Codes `signal` (per channel, on the 16-bit scale, the same in both
// channels) and flushes it as the timing says.
Coded code(unsigned objectType, const std::vector<float> &signal) {
    host::Encoder encoder;
    Coded run;
    EXPECT_TRUE(encoder.open(kRate, kChannels));
    host::EncoderSettings s;
    s.objectType = objectType;
    s.bitRate = 96000;
    s.channelMap = {0, 1};
    EXPECT_EQ(encoder.configure(s), host::Refusal::None);
    run.timing = encoder.timing();
    run.config = encoder.decoderSpecificInfo();
    std::vector<unsigned char> out(encoder.outputBytes());
    std::vector<float> block(static_cast<size_t>(NUBOENC_FRAME_LENGTH) * kChannels);
    const size_t length = signal.size();
    for (size_t start = 0, call = 0; start < length; start += NUBOENC_FRAME_LENGTH, ++call) {
        const size_t n = std::min<size_t>(NUBOENC_FRAME_LENGTH, length - start);
        for (size_t i = 0; i < n; ++i) block[2 * i] = block[2 * i + 1] = signal[start + i];
        const int bytes = encoder.encode(block.data(), static_cast<int>(n), out.data(), out.size());
        EXPECT_GE(bytes, 0);
        if (bytes <= 0) continue;
        if (run.leadingCalls < 0) run.leadingCalls = static_cast<int>(call);
        run.frames.emplace_back(out.begin(), out.begin() + bytes);
    }
    // The calls without samples the timing names, or under high efficiency
    // until one returns no frame.
    const int calls = run.timing.flushCalls ? run.timing.flushCalls : 100;
    for (int call = 0; call < calls; ++call) {
        const int bytes = encoder.encode(nullptr, 0, out.data(), out.size());
        ++run.flushCalls;
        if (bytes <= 0 && run.timing.flushCalls == 0) break;
        if (bytes <= 0) continue;
        ++run.flushFrames;
        run.frames.emplace_back(out.begin(), out.begin() + bytes);
    }
    // Then the encoder is empty.
    run.afterFlush = encoder.encode(nullptr, 0, out.data(), out.size());
    return run;
}

std::vector<float> clicks(size_t length, size_t at) {
    std::vector<float> signal(length, 0.0f);
    signal[at] = 16000.0f;
    return signal;
}

TEST(HostFrameTiming, FromTheObjectTypeAndFromTheEncoder) {
    for (unsigned ot : {NUBOENC_MAIN, NUBOENC_LOW, NUBOENC_LTP}) {
        const host::FrameTiming t = host::frameTiming(ot);
        EXPECT_EQ(t.blockSamples, 1024);
        EXPECT_EQ(t.frameSamples, 1024);
        EXPECT_EQ(t.decoderDelay, 1024);
        EXPECT_EQ(t.leadingCalls, 3);
        EXPECT_EQ(t.flushCalls, 4);
    }
    for (unsigned ot : {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2}) {
        const host::FrameTiming t = host::frameTiming(ot);
        EXPECT_EQ(t.blockSamples, 1024);
        EXPECT_EQ(t.frameSamples, 2048);
        EXPECT_EQ(t.decoderDelay, 3074);
        EXPECT_EQ(t.leadingCalls, 7);
        EXPECT_EQ(t.flushCalls, 0);
    }
    const host::FrameTiming lc = host::frameTiming(NUBOENC_LOW);
    EXPECT_EQ(lc.frameStart(0), -1024);
    EXPECT_EQ(lc.frameStart(3), 2048);
    EXPECT_EQ(lc.blockCount(1025), 2);
    EXPECT_EQ(lc.frameCount(40 * 1024), 41);
    EXPECT_EQ(host::frameTiming(NUBOENC_HE_AAC).frameCount(40 * 1024), 22);
}

TEST(HostFrameTiming, LowComplexityCallsAndFrames) {
    for (size_t length : {size_t{1000}, size_t{5 * 1024}, size_t{40 * 1024 + 17}}) {
        const Coded run = code(NUBOENC_LOW, std::vector<float>(length, 100.0f));
        EXPECT_EQ(run.timing.frameSamples, 1024);
        if (length > 3 * 1024) {
            EXPECT_EQ(run.leadingCalls, run.timing.leadingCalls);
        }
        EXPECT_EQ(run.afterFlush, 0) << length;
        EXPECT_EQ(static_cast<int64_t>(run.frames.size()),
                  run.timing.frameCount(static_cast<int64_t>(length)))
            << length;
    }
}

TEST(HostFrameTiming, ShortInputsNeedEveryFlushCall) {
    // One block: the first calls without samples still return no frame, so
    // a flush must make all of its calls rather than stop at an empty one.
    const Coded run = code(NUBOENC_LOW, std::vector<float>(1000, 100.0f));
    EXPECT_EQ(run.frames.size(), 2u);
    EXPECT_EQ(run.flushFrames, 2);
    EXPECT_EQ(run.flushCalls, NUBOENC_FLUSH_CALLS);
}

TEST(HostFrameTiming, HighEfficiencyCallsAndFrames) {
    for (unsigned ot : {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2})
        for (size_t length : {size_t{3000}, size_t{40 * 1024}, size_t{41 * 1024 + 5}}) {
            const Coded run = code(ot, std::vector<float>(length, 100.0f));
            EXPECT_EQ(run.timing.frameSamples, 2048);
            if (length > 8 * 1024) {
                EXPECT_EQ(run.leadingCalls, run.timing.leadingCalls);
            }
            EXPECT_GT(run.flushFrames, 0);
            EXPECT_EQ(run.afterFlush, 0);
            EXPECT_EQ(static_cast<int64_t>(run.frames.size()),
                      run.timing.frameCount(static_cast<int64_t>(length)))
                << ot << " " << length;
        }
}

// Where the decoded click lies, in samples of the decoder's output.
size_t decodedClick(const Coded &run) {
    const refdec::Decoded d = refdec::decode(run.frames, run.config, kRate, kChannels);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    const std::vector<float> &left = d.pcm.at(0);
    size_t peak = 0;
    for (size_t i = 0; i < left.size(); ++i)
        if (std::fabs(left[i]) > std::fabs(left[peak])) peak = i;
    return peak;
}

TEST(HostFrameTiming, DecoderDelayIsWhereFfmpegPutsTheInput) {
    constexpr size_t kAt = 10000;
    for (unsigned ot : {NUBOENC_LOW, NUBOENC_HE_AAC}) {
        const Coded run = code(ot, clicks(20 * 1024, kAt));
        const long peak = static_cast<long>(decodedClick(run));
        EXPECT_LE(std::labs(peak - static_cast<long>(kAt) - run.timing.decoderDelay), 4)
            << "object type " << ot << ": click decoded at " << peak;
    }
}

} // namespace
