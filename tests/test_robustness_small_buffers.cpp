// A buffer too small for the frame a call returns: the call gives -1 and
// leaves the instance exactly as it was, so that the host can retry it with
// a larger buffer and get the stream it would have had without the failed
// attempt. Every call of a stream is tried with ever larger buffers, from 1
// byte up to the first size that the call takes; the stream so made must
// equal, byte for byte, the stream of the same calls made once each with
// the size that was taken. For Main, LC and LTP under both engines, high
// efficiency and high efficiency with parametric stereo, ADTS and raw, and
// streams so short that the flush's first call steps the core through its
// whole pipeline.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

struct BufferCase {
    const char *name;
    uint32_t objectType;
    uint32_t psyModelIndex;
    uint32_t channels;
    uint32_t outputFormat;
    uint32_t useTns;
    uint32_t blockControl;
    uint32_t bitRate; // per channel; 0: by quality
    int blocks;       // blocks of input before the flush
};

bool highEfficiency(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

testenc::Encoder open(const BufferCase &k, uint32_t *maxBytes) {
    testenc::Encoder h(nuboEncOpen(44100, k.channels, nullptr, maxBytes));
    if (!h) return h;
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    cfg->objectType = k.objectType;
    cfg->psyModelIndex = k.psyModelIndex;
    cfg->outputFormat = k.outputFormat;
    cfg->useTns = k.useTns;
    cfg->blockControl = k.blockControl;
    cfg->bitRate = k.bitRate;
    cfg->bandWidth = 0;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
    return h;
}

// Loud music with sharp attacks on every channel, interleaved.
std::vector<float> input(const BufferCase &k) {
    std::vector<std::vector<double>> channels;
    for (uint32_t c = 0; c < k.channels; c++) {
        std::vector<double> x = testsig::music(k.blocks * 1024, 44100, 11 + c);
        const std::vector<double> clicks = testsig::clicks(k.blocks * 1024, 3000, 20000, 5 + c);
        for (size_t i = 0; i < x.size(); i++) x[i] = 1.5 * x[i] + clicks[i];
        channels.push_back(x);
    }
    std::vector<float> out;
    for (double v : testsig::interleave(channels)) out.push_back(static_cast<float>(v));
    return out;
}

struct Call {
    int bufferSize; // the size the call was taken with
    int result;
    std::vector<uint8_t> frame;
};

// Every call of the stream (the blocks, then calls without samples until
// the flush is over), each first tried with buffers of 1, 2, 3, ... bytes when
// `retry` is set, up to the first size it does not refuse; without `retry`
// each call is made once, with the size sizes[i].
std::vector<Call> run(const BufferCase &k, bool retry, const std::vector<Call> &sizes = {}) {
    uint32_t maxBytes = 0;
    testenc::Encoder h = open(k, &maxBytes);
    EXPECT_TRUE(h);
    if (!h) return {};
    const std::vector<float> pcm = input(k);
    std::vector<unsigned char> out(maxBytes);
    std::vector<Call> calls;
    for (int call = 0; call < k.blocks + 16; call++) {
        const bool block = call < k.blocks;
        const float *samples =
            block ? pcm.data() + static_cast<size_t>(call) * 1024 * k.channels : nullptr;
        const uint32_t count = block ? 1024 * k.channels : 0;
        int size = retry ? 1 : sizes.at(calls.size()).bufferSize;
        int result = nuboEncEncode(h.get(), samples, count, out.data(), size);
        while (retry && result == -1 && size < static_cast<int>(maxBytes))
            result = nuboEncEncode(h.get(), samples, count, out.data(), ++size);
        EXPECT_GE(result, 0) << "call " << call << " with " << size << " bytes";
        if (result < 0) break;
        EXPECT_LE(result, size) << "call " << call;
        calls.push_back({size, result, std::vector<uint8_t>(out.begin(), out.begin() + result)});
        // Main, LC and LTP: four calls without samples return frames (the
        // first may not, in a stream of fewer blocks than the pipeline
        // holds); high efficiency: each returns one until the last is out.
        const int flushes = call + 1 - k.blocks;
        if (!block && result == 0 && (highEfficiency(k.objectType) || flushes > 4)) break;
    }
    return calls;
}

class SmallBuffers : public ::testing::TestWithParam<BufferCase> {};

TEST_P(SmallBuffers, RetryAfterRefusalGivesTheStreamOfOneCall) {
    const BufferCase &k = GetParam();
    const std::vector<Call> retried = run(k, true);
    const std::vector<Call> once = run(k, false, retried);
    ASSERT_EQ(retried.size(), once.size());
    std::vector<std::vector<uint8_t>> frames;
    int refusedCalls = 0;
    for (size_t i = 0; i < once.size(); i++) {
        EXPECT_EQ(retried[i].result, once[i].result) << "call " << i;
        EXPECT_TRUE(retried[i].frame == once[i].frame) << "call " << i;
        if (retried[i].result > 0) frames.push_back(retried[i].frame);
        if (retried[i].bufferSize > 1) refusedCalls++;
    }
    // Every call that returned a frame was refused at 1 byte first.
    EXPECT_EQ(refusedCalls, static_cast<int>(frames.size()));
    const size_t expected =
        highEfficiency(k.objectType)
            ? (static_cast<size_t>(k.blocks) * 1024 + NUBOENC_HE_DELAY + 2047) / 2048
            : static_cast<size_t>(k.blocks) + 1;
    EXPECT_EQ(frames.size(), expected);
    // The frames that the smallest buffers hold decode cleanly.
    std::vector<uint8_t> config;
    if (k.outputFormat == NUBOENC_OUTPUT_RAW) {
        uint32_t maxBytes = 0;
        testenc::Encoder h = open(k, &maxBytes);
        unsigned char *asc = nullptr;
        uint32_t length = 0;
        ASSERT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), &asc, &length), 0);
        config.assign(asc, asc + length);
        std::free(asc);
    }
    const refdec::Decoded d = refdec::decode(frames, config, 44100, static_cast<int>(k.channels));
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(frames.size()));
}

const BufferCase kCases[] = {
    {"lc_classic_stereo_adts", NUBOENC_LOW, 0, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 0, 12},
    {"lc_perceptual_stereo_raw", NUBOENC_LOW, 1, 2, NUBOENC_OUTPUT_RAW, 0, 0, 64000, 12},
    {"lc_perceptual_short_blocks", NUBOENC_LOW, 1, 2, NUBOENC_OUTPUT_ADTS, 1, 2, 48000, 8},
    {"lc_classic_program_config", NUBOENC_LOW, 0, 4, NUBOENC_OUTPUT_ADTS, 1, 0, 0, 8},
    {"main_classic_mono_tns", NUBOENC_MAIN, 0, 1, NUBOENC_OUTPUT_ADTS, 1, 0, 0, 12},
    {"main_perceptual_stereo", NUBOENC_MAIN, 1, 2, NUBOENC_OUTPUT_RAW, 0, 0, 48000, 12},
    {"ltp_classic_stereo_tns", NUBOENC_LTP, 0, 2, NUBOENC_OUTPUT_ADTS, 1, 0, 0, 12},
    {"ltp_perceptual_stereo_tns", NUBOENC_LTP, 1, 2, NUBOENC_OUTPUT_RAW, 1, 1, 64000, 12},
    {"lc_classic_short_blocks_tns", NUBOENC_LOW, 0, 2, NUBOENC_OUTPUT_ADTS, 1, 2, 0, 12},
    {"lc_flush_alone", NUBOENC_LOW, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 0, 0},
    {"he_stereo_adts", NUBOENC_HE_AAC, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 24000, 16},
    {"he_mono_raw", NUBOENC_HE_AAC, 1, 1, NUBOENC_OUTPUT_RAW, 1, 0, 0, 16},
    {"he_program_config", NUBOENC_HE_AAC, 1, 4, NUBOENC_OUTPUT_ADTS, 0, 0, 16000, 12},
    {"hev2_adts", NUBOENC_HE_AAC_V2, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 16000, 16},
    {"hev2_raw", NUBOENC_HE_AAC_V2, 1, 2, NUBOENC_OUTPUT_RAW, 0, 0, 0, 16},
    // The flush's first call steps the core from its first call on.
    {"he_one_block", NUBOENC_HE_AAC, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 24000, 1},
    {"he_flush_alone", NUBOENC_HE_AAC, 1, 2, NUBOENC_OUTPUT_RAW, 0, 0, 0, 0},
    {"hev2_one_block", NUBOENC_HE_AAC_V2, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 0, 1},
    // The flush's first call finds the core's pipeline partly filled.
    {"he_three_blocks", NUBOENC_HE_AAC, 1, 2, NUBOENC_OUTPUT_ADTS, 0, 0, 24000, 3},
};

INSTANTIATE_TEST_SUITE_P(Streams, SmallBuffers, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BufferCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
