// A stream keeps the kind its first nuboEncEncode call gave it: Main, LC and
// LTP are coded by the instance itself, high efficiency (5) and high
// efficiency with parametric stereo (29) through the wrapper around a core of
// their own. A configuration of another kind is taken before the first call
// and refused after it, as a whole: the stream goes on exactly as if the
// call had not been made, and decodes to its full length.
#include <gtest/gtest.h>

#include <libavcodec/avcodec.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr uint32_t kRate = 44100;
constexpr uint32_t kChannels = 2;
constexpr int kBlocks = 20;

bool highEfficiency(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

// Every field a configuration takes, the same for every kind but the object
// type, as a host writes them into the instance's record.
int configure(nuboEncHandle h, uint32_t objectType) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->allowMidSide = 1;
    cfg->useLfe = 1;
    cfg->useTns = 0;
    cfg->bitRate = 32000;
    cfg->bandWidth = 0;
    cfg->quantQuality = 100;
    cfg->outputFormat = NUBOENC_OUTPUT_ADTS;
    cfg->psyModelIndex = 1;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->blockControl = NUBOENC_BLOCKS_AUTO;
    for (uint32_t i = 0; i < NUBOENC_MAX_CHANNELS; i++) cfg->channelMap[i] = i;
    return nuboEncSetConfiguration(h, cfg);
}

// Stereo music, interleaved, of `blocks` blocks.
const std::vector<float> &music() {
    static const std::vector<float> pcm = [] {
        const std::vector<double> left = testsig::music(2 * kBlocks * 1024, kRate, 3);
        const std::vector<double> right = testsig::music(2 * kBlocks * 1024, kRate, 8);
        std::vector<float> out;
        for (double v : testsig::interleave({left, right})) out.push_back(static_cast<float>(v));
        return out;
    }();
    return pcm;
}

using Frames = std::vector<std::vector<uint8_t>>;

// One instance driven call by call; keeps every frame.
class Stream {
public:
    Stream() : h_(nuboEncOpen(kRate, kChannels, nullptr, &maxBytes_)), out_(maxBytes_) {}

    nuboEncHandle handle() const { return h_.get(); }

    // The next block of the music; returns what the call returned.
    int block() {
        const float *pcm = music().data() + static_cast<size_t>(blocks_) * 1024 * kChannels;
        blocks_++;
        return keep(nuboEncEncode(h_.get(), pcm, 1024 * kChannels, out_.data(),
                                  static_cast<int>(out_.size())));
    }
    // Calls without samples until one returns nothing (at most 16).
    void flush() {
        for (int call = 0; call < 16; call++)
            if (keep(nuboEncEncode(h_.get(), nullptr, 0, out_.data(),
                                   static_cast<int>(out_.size()))) <= 0)
                break;
    }

    int blocks() const { return blocks_; }
    const Frames &frames() const { return frames_; }

private:
    int keep(int bytes) {
        EXPECT_GE(bytes, 0) << "call " << blocks_;
        if (bytes > 0) frames_.emplace_back(out_.begin(), out_.begin() + bytes);
        return bytes;
    }

    uint32_t maxBytes_ = 0;
    testenc::Encoder h_;
    std::vector<unsigned char> out_;
    Frames frames_;
    int blocks_ = 0;
};

// Two streams compared frame by frame; names the first frame that differs.
::testing::AssertionResult sameStream(const Frames &got, const Frames &expected) {
    for (size_t i = 0; i < got.size() && i < expected.size(); i++)
        if (got[i] != expected[i])
            return ::testing::AssertionFailure() << "frame " << i << " differs";
    if (got.size() != expected.size())
        return ::testing::AssertionFailure()
               << got.size() << " frames instead of " << expected.size();
    return ::testing::AssertionSuccess();
}

// The frames a stream of `blocks` blocks of the kind of objectType gives.
size_t expectedFrames(uint32_t objectType, int blocks) {
    if (!highEfficiency(objectType)) return static_cast<size_t>(blocks) + 1;
    return (static_cast<size_t>(blocks) * 1024 + NUBOENC_HE_DELAY + 2047) / 2048;
}

// The stream decodes without an error to its full length, in the profile of
// its kind, and what comes out follows the input: the level of every stretch
// of 4096 samples (after the delay) within 3 dB of the input's.
void expectWhole(const Frames &frames, uint32_t objectType, int blocks) {
    ASSERT_EQ(frames.size(), expectedFrames(objectType, blocks));
    const refdec::Decoded d = refdec::decode(frames, {}, kRate, kChannels);
    ASSERT_EQ(d.errors, 0) << d.firstError;
    ASSERT_EQ(d.frames, static_cast<int>(frames.size()));
    const int frameLength = highEfficiency(objectType) ? 2048 : 1024;
    ASSERT_EQ(d.pcm.size(), kChannels);
    ASSERT_EQ(d.pcm[0].size(), frames.size() * frameLength);
    const int profile = objectType == NUBOENC_HE_AAC      ? FF_PROFILE_AAC_HE
                        : objectType == NUBOENC_HE_AAC_V2 ? FF_PROFILE_AAC_HE_V2
                        : objectType == NUBOENC_MAIN      ? FF_PROFILE_AAC_MAIN
                        : objectType == NUBOENC_LTP       ? FF_PROFILE_AAC_LTP
                                                          : FF_PROFILE_AAC_LOW;
    EXPECT_EQ(d.profile, profile);
    const size_t delay = objectType == NUBOENC_HE_AAC      ? NUBOENC_HE_DELAY
                         : objectType == NUBOENC_HE_AAC_V2 ? NUBOENC_HE_V2_DELAY
                                                           : NUBOENC_DELAY;
    const std::vector<float> &pcm = music();
    constexpr size_t kStretch = 4096;
    for (uint32_t c = 0; c < kChannels; c++)
        for (size_t start = 0; start + kStretch <= static_cast<size_t>(blocks) * 1024;
             start += kStretch) {
            double in = 0, out = 0;
            for (size_t i = start; i < start + kStretch; i++) {
                const double x = pcm[i * kChannels + c], y = d.pcm[c][i + delay];
                in += x * x;
                out += y * y;
            }
            EXPECT_NEAR(10 * std::log10(out / in), 0.0, 3.0)
                << "channel " << c << ", samples from " << start;
        }
}

struct KindCase {
    uint32_t from, to;
    int after; // blocks coded before the switch
};

std::string caseName(const ::testing::TestParamInfo<KindCase> &info) {
    return std::to_string(info.param.from) + "_to_" + std::to_string(info.param.to) + "_after_" +
           std::to_string(info.param.after) + "_blocks";
}

class KindSwitch : public ::testing::TestWithParam<KindCase> {};

// Before the first call the configuration is taken and the stream is of the
// new kind; after it the configuration is refused, the record names the
// stream's type again, and the stream is exactly the one without the call.
TEST_P(KindSwitch, IsTakenBeforeTheFirstCallAndRefusedAfterIt) {
    const KindCase &k = GetParam();
    const bool begun = k.after > 0;
    Stream plain, switched;
    ASSERT_TRUE(plain.handle() && switched.handle());
    ASSERT_EQ(configure(plain.handle(), begun ? k.from : k.to), 1);
    ASSERT_EQ(configure(switched.handle(), k.from), 1);
    while (switched.blocks() < k.after) switched.block();
    ASSERT_EQ(configure(switched.handle(), k.to), begun ? 0 : 1);
    EXPECT_EQ(nuboEncGetCurrentConfiguration(switched.handle())->objectType, begun ? k.from : k.to);
    while (switched.blocks() < kBlocks) switched.block();
    switched.flush();
    while (plain.blocks() < kBlocks) plain.block();
    plain.flush();
    EXPECT_TRUE(sameStream(switched.frames(), plain.frames()));
    expectWhole(switched.frames(), begun ? k.from : k.to, kBlocks);
}

// Every change of kind, before the first call and after it: a
// high-efficiency stream after its first call, a Main, LC or LTP stream also
// while its first frames are still in the pipeline (3 blocks) and well into
// the stream.
std::vector<KindCase> kindCases() {
    std::vector<KindCase> cases;
    const uint32_t he[] = {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2};
    const uint32_t core[] = {NUBOENC_MAIN, NUBOENC_LOW, NUBOENC_LTP};
    for (int after : {0, 1}) {
        for (uint32_t from : he) {
            for (uint32_t to : core) cases.push_back({from, to, after});
            cases.push_back({from, NUBOENC_HE_AAC + NUBOENC_HE_AAC_V2 - from, after});
        }
    }
    for (int after : {0, 1, 3, 12})
        for (uint32_t from : core)
            for (uint32_t to : he) cases.push_back({from, to, after});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, KindSwitch, ::testing::ValuesIn(kindCases()), caseName);

// A host may also write the object type into the record without a
// configuration call: once the stream has begun, a type that would move it
// between Main/LC/LTP and high efficiency is refused call by call, changing
// nothing, and the stream goes on once the record names its type again. The
// Main, LC and LTP streams here were configured for high efficiency first,
// so the wrapper is there. Between 5 and 29 the wrapper codes its own type
// whichever the record names: the calls are served, the stream unchanged.
TEST(StreamKind, ATypeOfAnotherKindWrittenIntoTheRecordIsRefused) {
    struct Case {
        std::vector<uint32_t> configured; // the last one is the stream's
        uint32_t written;
        bool refused;
    };
    const Case cases[] = {{{NUBOENC_HE_AAC}, NUBOENC_LOW, true},
                          {{NUBOENC_HE_AAC_V2}, NUBOENC_MAIN, true},
                          {{NUBOENC_HE_AAC, NUBOENC_LOW}, NUBOENC_HE_AAC, true},
                          {{NUBOENC_HE_AAC_V2, NUBOENC_LTP}, NUBOENC_HE_AAC_V2, true},
                          {{NUBOENC_HE_AAC}, NUBOENC_HE_AAC_V2, false}};
    for (const Case &c : cases) {
        const uint32_t type = c.configured.back();
        SCOPED_TRACE(std::to_string(type) + " written as " + std::to_string(c.written));
        Stream plain, written;
        ASSERT_EQ(configure(plain.handle(), type), 1);
        for (uint32_t t : c.configured) ASSERT_EQ(configure(written.handle(), t), 1);
        for (int b = 0; b < 4; b++) {
            plain.block();
            written.block();
        }
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(written.handle());
        cfg->objectType = c.written;
        if (c.refused) {
            std::vector<unsigned char> out(4096);
            const float *pcm = music().data() + 4 * 1024 * kChannels;
            EXPECT_EQ(nuboEncEncode(written.handle(), pcm, 1024 * kChannels, out.data(), 4096), -1);
            EXPECT_EQ(nuboEncEncode(written.handle(), nullptr, 0, out.data(), 4096), -1);
        } else {
            for (int b = 0; b < 4; b++) {
                plain.block();
                written.block();
            }
        }
        cfg->objectType = type;
        while (written.blocks() < kBlocks) written.block();
        written.flush();
        while (plain.blocks() < kBlocks) plain.block();
        plain.flush();
        EXPECT_TRUE(sameStream(written.frames(), plain.frames()));
        expectWhole(written.frames(), type, kBlocks);
    }
}

// A configuration of the other high-efficiency type that is refused for
// what it asks (here a rate beyond the core's) still leaves its type in the
// record. The wrapper codes its own type: that type is the stream's, and a
// later configuration of it is taken, not refused as a change of kind.
TEST(StreamKind, TheWrappersTypeIsTheStreamsWhicheverTheRecordNames) {
    Stream plain, stream;
    ASSERT_EQ(configure(plain.handle(), NUBOENC_HE_AAC), 1);
    ASSERT_EQ(configure(stream.handle(), NUBOENC_HE_AAC), 1);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(stream.handle());
    cfg->objectType = NUBOENC_HE_AAC_V2;
    cfg->bitRate = 200000;
    ASSERT_EQ(nuboEncSetConfiguration(stream.handle(), cfg), 0);
    ASSERT_EQ(cfg->objectType, uint32_t{NUBOENC_HE_AAC_V2});
    cfg->bitRate = 32000;
    for (int b = 0; b < 4; b++) {
        plain.block();
        stream.block();
    }
    for (Stream *s : {&plain, &stream}) {
        EncoderConfig *c = nuboEncGetCurrentConfiguration(s->handle());
        c->objectType = NUBOENC_HE_AAC;
        c->bitRate = 24000;
        EXPECT_EQ(nuboEncSetConfiguration(s->handle(), c), 1);
    }
    while (stream.blocks() < kBlocks) {
        plain.block();
        stream.block();
    }
    plain.flush();
    stream.flush();
    EXPECT_TRUE(sameStream(stream.frames(), plain.frames()));
    expectWhole(stream.frames(), NUBOENC_HE_AAC, kBlocks);
}

} // namespace
