// The frame pipeline's calling contract: delay, flush, input conversion,
// channel mapping, block control, quality steering, and the frame syntax.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/frame_start.h"
#include "support/signals.h"

namespace {

using testenc::Encoder;

Encoder open(uint32_t rate, uint32_t channels, uint32_t objectType, uint32_t inputFormat) {
    uint32_t samples = 0, bytes = 0;
    Encoder h(nuboEncOpen(rate, channels, &samples, &bytes));
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    cfg->objectType = objectType;
    cfg->inputFormat = inputFormat;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
    return h;
}

int encodeBlock(EncoderInstance *h, const void *input, uint32_t samples,
                std::vector<unsigned char> &out) {
    return nuboEncEncode(h, input, samples, out.data(), static_cast<int>(out.size()));
}

TEST(Pipeline, DelayAndFlush) {
    const struct {
        int blocks;
        std::vector<int> framesAt; // 1-based calls that return a frame
    } cases[] = {{10, {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}}, {1, {4, 5}}, {0, {4}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.blocks);
        Encoder h = open(44100, 2, 2, 1);
        std::vector<int16_t> pcm(2048, 100);
        std::vector<unsigned char> out(1536);
        std::vector<int> framesAt;
        for (int call = 1; call <= c.blocks + 6; call++) {
            const bool input = call <= c.blocks;
            const int bytes =
                encodeBlock(h.get(), input ? pcm.data() : nullptr, input ? 2048 : 0, out);
            ASSERT_GE(bytes, 0);
            if (bytes > 0) framesAt.push_back(call);
        }
        EXPECT_EQ(framesAt, c.framesAt);
        // Once flushed, further input is refused for good.
        EXPECT_EQ(encodeBlock(h.get(), pcm.data(), 2048, out), -1);
        EXPECT_EQ(encodeBlock(h.get(), nullptr, 0, out), 0);
    }
}

// Samples that come after the input has ended cannot be coded: the call
// gives -1 and changes nothing, and calls without samples go on returning
// what they would (0 once the flush is over). Main, LC and LTP end when the
// flush has returned its last frame; high efficiency when the flush begins,
// so samples between its frames are refused too and the flush goes on as
// if they had not come.
TEST(Pipeline, SamplesAfterTheEndOfTheInputAreRefused) {
    struct Case {
        uint32_t objectType, psyModelIndex;
    };
    const Case cases[] = {{NUBOENC_LOW, 0}, {NUBOENC_LOW, 1},    {NUBOENC_MAIN, 0},
                          {NUBOENC_LTP, 1}, {NUBOENC_HE_AAC, 1}, {NUBOENC_HE_AAC_V2, 1}};
    const std::vector<double> music = testsig::interleave(
        {testsig::music(5 * 1024, 44100, 2), testsig::music(5 * 1024, 44100, 4)});
    const std::vector<float> pcm(music.begin(), music.end());
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.objectType) + ", engine " + std::to_string(c.psyModelIndex));
        const bool he = testenc::highEfficiency(c.objectType);
        std::vector<std::vector<unsigned char>> plain, refused;
        for (bool refuse : {false, true}) {
            Encoder h = open(44100, 2, c.objectType, NUBOENC_INPUT_FLOAT);
            EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
            cfg->psyModelIndex = c.psyModelIndex;
            ASSERT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
            std::vector<unsigned char> out(1536);
            auto &frames = refuse ? refused : plain;
            for (int b = 0; b < 5; b++) {
                const int n = encodeBlock(h.get(), pcm.data() + b * 2048, 2048, out);
                if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
            }
            for (int call = 0; call < 16; call++) {
                const int n = encodeBlock(h.get(), nullptr, 0, out);
                ASSERT_GE(n, 0);
                if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
                if (n == 0 && (he || call >= 4)) break;
                // High efficiency has ended its input with the flush's first
                // call.
                if (refuse && he) {
                    const uint32_t calls = h->frameCount;
                    EXPECT_EQ(encodeBlock(h.get(), pcm.data(), 2048, out), -1);
                    EXPECT_EQ(h->frameCount, calls);
                }
            }
            if (!refuse) continue;
            for (int k = 0; k < 3; k++) {
                const uint32_t calls = h->frameCount, flushes = h->flushCount;
                EXPECT_EQ(encodeBlock(h.get(), pcm.data(), 2048, out), -1);
                EXPECT_EQ(h->frameCount, calls);
                EXPECT_EQ(h->flushCount, flushes);
                EXPECT_EQ(encodeBlock(h.get(), nullptr, 0, out), 0);
            }
        }
        EXPECT_EQ(refused, plain);
        EXPECT_EQ(plain.size(), he ? (5u * 1024 + NUBOENC_HE_DELAY + 2047) / 2048 : 6u);
    }
}

TEST(Pipeline, RefusesCallsItCannotServeWithoutChangingState) {
    Encoder h = open(44100, 2, 2, 1);
    std::vector<int16_t> pcm(4096);
    std::vector<unsigned char> out(1536);
    EXPECT_EQ(encodeBlock(h.get(), pcm.data(), 2049, out), -1);
    EXPECT_EQ(h->frameCount, 0u);
    EXPECT_EQ(h->stageBuffer3[0], nullptr);
    EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 2048, out.data(), 0), -1);
    EXPECT_EQ(h->frameCount, 0u);
    EXPECT_EQ(encodeBlock(h.get(), pcm.data(), 2048, out), 0);
    EXPECT_EQ(h->frameCount, 1u);
}

TEST(Pipeline, ConvertsMapsAndPadsInput) {
    // inputFormat 3: 256 is 1.0; inputFormat 4: unchanged; 16-bit with a
    // swapped map; a short block is padded; a remainder sample is dropped.
    {
        Encoder h = open(44100, 1, 2, 3);
        std::vector<int32_t> pcm(1024, 256);
        pcm[1] = -512;
        std::vector<unsigned char> out(768);
        encodeBlock(h.get(), pcm.data(), 1024, out);
        EXPECT_EQ(h->stageBuffer3[0][0], 1.0);
        EXPECT_EQ(h->stageBuffer3[0][1], -2.0);
    }
    {
        Encoder h = open(44100, 1, 2, 4);
        std::vector<float> pcm(1024, 0.5f);
        pcm[3] = std::nanf("");
        std::vector<unsigned char> out(768);
        encodeBlock(h.get(), pcm.data(), 1000, out);
        EXPECT_EQ(h->stageBuffer3[0][0], 0.5);
        EXPECT_EQ(h->stageBuffer3[0][3], 0.0); // not a number is silence
        EXPECT_EQ(h->stageBuffer3[0][999], 0.5);
        EXPECT_EQ(h->stageBuffer3[0][1000], 0.0);
    }
    {
        Encoder h = open(44100, 2, 2, 1);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
        cfg->channelMap[0] = 1;
        cfg->channelMap[1] = 0;
        ASSERT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
        std::vector<int16_t> pcm(2048);
        for (int i = 0; i < 1024; i++) pcm[2 * i] = 10, pcm[2 * i + 1] = -20;
        std::vector<unsigned char> out(1536);
        encodeBlock(h.get(), pcm.data(), 2047, out); // the odd sample is dropped
        EXPECT_EQ(h->stageBuffer3[0][0], -20.0);
        EXPECT_EQ(h->stageBuffer3[1][0], 10.0);
        EXPECT_EQ(h->stageBuffer3[0][1022], -20.0);
        EXPECT_EQ(h->stageBuffer3[0][1023], 0.0);
        EXPECT_EQ(h->stageBuffer3[1][1023], 0.0);
    }
}

TEST(Pipeline, BlockControlOverridesTheModel) {
    const std::vector<double> clicks = testsig::clicks(1024 * 20, 4000, 30000, 9);
    for (uint32_t control : {1u, 2u}) {
        SCOPED_TRACE(control);
        testenc::Settings s;
        s.channels = 1;
        s.blockControl = control;
        int frames = 0;
        s.onFrame = [&](nuboEncHandle h, const std::vector<uint8_t> &) {
            EXPECT_EQ(h->coders[0].blockType, control == 1 ? 0 : 2) << "frame " << frames;
            frames++;
        };
        const auto enc = testenc::encode(s, clicks);
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        EXPECT_EQ(frames, 21);
    }
}

TEST(Pipeline, QualitySteering) {
    // Without a bit rate the quality factor never moves.
    {
        testenc::Settings s;
        s.quality = 137;
        const auto enc = testenc::encode(s, testsig::interleave({testsig::music(20000, 44100, 1),
                                                                 testsig::music(20000, 44100, 2)}));
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        EXPECT_EQ(enc.finalQuality, 137.0);
    }
    // A surplus with a positive balance lowers the factor by the fraction x;
    // a surplus against a negative balance leaves it.
    Encoder h = open(44100, 2, 2, 1);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    cfg->bitRate = 64000;
    cfg->bandWidth = 16000;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
    std::vector<int16_t> pcm(2048);
    std::vector<unsigned char> out(1536);
    for (int call = 0; call < 3; call++) encodeBlock(h.get(), pcm.data(), 2048, out);
    const int64_t target = 64000LL * 2 * 1024 / 44100;
    h->quantTables.quality = 100;
    h->bitBalance = 0;
    const int bytes = encodeBlock(h.get(), pcm.data(), 2048, out);
    ASSERT_GT(bytes, 0);
    const int64_t diff = bytes * 8 - target; // silence: far below target
    const double x = 0.01 * diff / target;
    EXPECT_LT(diff, 0);
    EXPECT_NEAR(h->quantTables.quality, 100 * (1 - std::max(-0.2, x)), 1e-9);
    h->bitBalance = static_cast<int32_t>(target * 100); // large positive balance
    const double before = h->quantTables.quality;
    encodeBlock(h.get(), pcm.data(), 2048, out); // deficit against a positive balance
    EXPECT_EQ(h->quantTables.quality, before);
}

TEST(Pipeline, ZeroTargetSkipsSteering) {
    testenc::Settings s;
    s.sampleRate = 96000;
    s.channels = 1;
    s.inputFormat = NUBOENC_INPUT_16BIT;
    s.bitRate = 50; // 50 * 1024 / 96000 rounds to a zero target
    s.bandWidth = 8000;
    const auto enc = testenc::encode(s, std::vector<double>(6 * 1024, 5.0));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    EXPECT_EQ(enc.finalQuality, 100.0);
}

TEST(Pipeline, LfeChannelIsPlain) {
    std::vector<std::vector<double>> ch;
    for (int c = 0; c < 6; c++) ch.push_back(testsig::clicks(1024 * 10, 3000, 20000, c + 1));
    // Main and LTP, whose prediction tools the LFE channel goes without.
    for (uint32_t objectType : {NUBOENC_MAIN, NUBOENC_LTP}) {
        SCOPED_TRACE(objectType);
        testenc::Settings s;
        s.sampleRate = 48000;
        s.channels = 6;
        s.objectType = objectType;
        s.useTns = 1;
        int frames = 0;
        s.onFrame = [&](nuboEncHandle h, const std::vector<uint8_t> &) {
            frames++;
            const ChannelCoder &lfe = h->coders[5];
            EXPECT_EQ(h->elements[5].lfe, 1);
            EXPECT_EQ(lfe.tns.tnsDataPresent, 0);
            EXPECT_EQ(lfe.ltp.ltpDataPresent, 0);
            EXPECT_EQ(lfe.pred.predictionPresent, 0);
            EXPECT_LE(lfe.maxSfb, 3);
            // Never analysed: its model history stays silent.
            for (int w = 0; w < 8; w++)
                for (int b = 0; b < 15; b++)
                    EXPECT_EQ(h->psyChannels[5].energyHistory->energy[1][w][b], 0.0f);
        };
        const auto enc = testenc::encodeChannels(s, ch);
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        EXPECT_EQ(frames, 11);
    }
}

TEST(FrameSyntax, AdtsHeaderAndNameFill) {
    testenc::Settings s;
    s.channels = 2;
    s.objectType = 2;
    const auto enc =
        testenc::encode(s, testsig::interleave({testsig::sine(8000, 440, 44100, 8000),
                                                testsig::sine(8000, 660, 44100, 8000)}));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    const std::string name = "ridizov 1.28";
    for (size_t k = 0; k < enc.frames.size(); k++) {
        const auto &f = enc.frames[k];
        const framestart::Adts a = framestart::readAdts(f);
        EXPECT_EQ(a.sync, 0xFFF);
        EXPECT_EQ(a.id, 0);
        EXPECT_EQ(a.layer, 0);
        EXPECT_EQ(a.absent, 1);
        EXPECT_EQ(a.profile, 1);
        EXPECT_EQ(a.rate, 4);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.length, static_cast<int>(f.size()));
        EXPECT_EQ(a.fullness, 0x7FF);
        EXPECT_EQ(a.blocks, 0);
        const bool hasName = std::search(f.begin(), f.end(), name.begin(), name.end()) != f.end();
        EXPECT_EQ(hasName, k == 0) << "frame " << k;
        if (k == 0) {
            // The fill element (id 6, count 15, escape 2) follows the header.
            EXPECT_EQ(f[7] >> 5, 6);
            EXPECT_EQ((f[7] >> 1) & 15, 15);
            EXPECT_EQ(((f[7] & 1) << 7) | (f[8] >> 1), 2);
        }
    }
}

TEST(FrameSyntax, RawFramesHaveNoHeader) {
    testenc::Settings s;
    s.channels = 1;
    s.outputFormat = 0;
    const auto enc = testenc::encode(s, testsig::sine(5000, 440, 44100, 8000));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    ASSERT_FALSE(enc.frames.empty());
    EXPECT_EQ(enc.frames[0][0] >> 5, 6); // the fill element comes first
    EXPECT_EQ(enc.frames[1][0] >> 5, 0); // a single channel element, tag 0
    EXPECT_EQ((enc.frames[1][0] >> 1) & 15, 0);
}

TEST(FrameSyntax, ChannelConfigurationDescribesTheElements) {
    const struct {
        uint32_t channels, useLfe;
        int configuration;
    } cases[] = {{1, 1, 1}, {2, 1, 2}, {3, 1, 3}, {4, 0, 4}, {4, 1, 0}, {5, 1, 5},
                 {6, 1, 6}, {6, 0, 0}, {7, 1, 0}, {8, 1, 7}, {8, 0, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels * 10 + c.useLfe);
        testenc::Settings s;
        s.sampleRate = 32000;
        s.channels = c.channels;
        s.useLfe = c.useLfe;
        std::vector<std::vector<double>> ch;
        for (uint32_t k = 0; k < c.channels; k++)
            ch.push_back(testsig::sine(4096, 200 + 90 * k, 32000, 5000));
        const auto enc = testenc::encode(s, testsig::interleave(ch));
        ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
        for (const auto &f : enc.frames)
            EXPECT_EQ(framestart::readAdts(f).channels, c.configuration);
        const auto decoded = testenc::decode(s, enc);
        EXPECT_EQ(decoded.errors, 0) << decoded.firstError;
        EXPECT_EQ(decoded.channels, static_cast<int>(c.channels));
        EXPECT_EQ(decoded.frames, static_cast<int>(enc.frames.size()));
    }
}

} // namespace

namespace {

// The element layouts a host may choose, and when it may choose them.
TEST(Pipeline, ChannelElementLayouts) {
    const struct {
        uint32_t channels, useLfe, flags;
        std::vector<int> kinds; // per coded channel: 0 single, 1 pair, 3 LFE
    } cases[] = {
        {4, 1, 0, {0, 1, 1, 3}},
        {4, 0, NUBOENC_ELEMENTS_NO_CENTRE, {1, 1, 1, 1}},
        // An even count keeps its LFE without the centre too.
        {4, 1, NUBOENC_ELEMENTS_NO_CENTRE, {1, 1, 0, 3}},
        {3, 1, NUBOENC_ELEMENTS_NO_CENTRE | NUBOENC_ELEMENTS_LFE_LAST, {1, 1, 3}},
        {3, 1, 0, {0, 1, 1}},
        {7, 1, NUBOENC_ELEMENTS_LFE_LAST, {0, 1, 1, 1, 1, 0, 3}},
        {7, 0, NUBOENC_ELEMENTS_LFE_LAST, {0, 1, 1, 1, 1, 1, 1}},
        {5, 1, NUBOENC_ELEMENTS_NO_CENTRE, {1, 1, 1, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << " channels, flags " << c.flags);
        Encoder h = open(48000, c.channels, 2, 1);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
        cfg->useLfe = c.useLfe;
        ASSERT_EQ(nuboEncSetConfiguration(h.get(), cfg), 1);
        ASSERT_EQ(nuboEncSetChannelElements(h.get(), c.flags), 1);
        std::vector<int16_t> pcm(1024 * c.channels, 100);
        std::vector<unsigned char> out(1536 * c.channels);
        ASSERT_GE(encodeBlock(h.get(), pcm.data(), 1024 * c.channels, out), 0);
        std::vector<int> kinds;
        for (uint32_t i = 0; i < c.channels; i++) {
            const ChannelElement &e = h->elements[i];
            kinds.push_back(e.cpe ? 1 : e.lfe ? 3 : 0);
        }
        EXPECT_EQ(kinds, c.kinds);
        // Once encoding has begun the layout stays.
        EXPECT_EQ(nuboEncSetChannelElements(h.get(), 0), 0);
    }
    Encoder h = open(48000, 4, 2, 1);
    EXPECT_EQ(nuboEncSetChannelElements(h.get(), 4), 0);
    EXPECT_EQ(nuboEncSetChannelElements(nullptr, 0), 0);
}

// An LFE choice the host writes into the record between calls, without a
// configuration call, reassigns the elements at the next call, and back.
TEST(Pipeline, ElementsFollowTheLfeChoiceOfEachCall) {
    Encoder h = open(48000, 6, 2, 1);
    std::vector<int16_t> pcm(1024 * 6, 100);
    std::vector<unsigned char> out(1536 * 6);
    auto kinds = [&] {
        std::vector<int> k;
        for (int i = 0; i < 6; i++)
            k.push_back(h->elements[i].cpe ? 1 : h->elements[i].lfe ? 3 : 0);
        return k;
    };
    for (uint32_t useLfe : {1u, 1u, 0u, 0u, 1u}) {
        SCOPED_TRACE(useLfe);
        h->config.useLfe = useLfe;
        ASSERT_GE(encodeBlock(h.get(), pcm.data(), 1024 * 6, out), 0);
        EXPECT_EQ(kinds(), useLfe ? std::vector<int>({0, 1, 1, 1, 1, 3})
                                  : std::vector<int>({0, 1, 1, 1, 1, 0}));
    }
}

// The TNS limits follow an object type written into the record between
// calls (Main allows long filters of order 20 at 8 kHz, Low Complexity 12),
// and a configuration call's own set-up of them.
TEST(Pipeline, TnsLimitsFollowTheObjectTypeOfEachCall) {
    Encoder h = open(8000, 1, NUBOENC_MAIN, 1);
    h->config.useTns = 1;
    std::vector<int16_t> pcm(1024, 100);
    std::vector<unsigned char> out(1536);
    // The first calls only stage their blocks.
    for (int call = 0; call < 3; call++) ASSERT_EQ(encodeBlock(h.get(), pcm.data(), 1024, out), 0);
    const struct {
        uint32_t objectType;
        bool configure;
        int order;
    } calls[] = {{NUBOENC_MAIN, false, 20}, {NUBOENC_MAIN, false, 20}, {NUBOENC_LOW, false, 12},
                 {NUBOENC_LOW, false, 12},  {NUBOENC_MAIN, false, 20}, {NUBOENC_LOW, true, 12},
                 {NUBOENC_MAIN, false, 20}};
    for (const auto &c : calls) {
        SCOPED_TRACE(testing::Message() << c.objectType << (c.configure ? " configured" : ""));
        h->config.objectType = c.objectType;
        if (c.configure) {
            ASSERT_EQ(nuboEncSetConfiguration(h.get(), &h->config), 1);
        }
        ASSERT_GT(encodeBlock(h.get(), pcm.data(), 1024, out), 0);
        EXPECT_EQ(h->coders[0].tns.maxOrderLong, c.order);
    }
    // A configuration that sets up the limits for one type and is then
    // refused leaves them to the next call.
    h->config.objectType = NUBOENC_LOW;
    h->config.bitRate = MaxBitrate(8000) + 1;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &h->config), 0);
    EXPECT_EQ(h->coders[0].tns.maxOrderLong, 12);
    h->config.objectType = NUBOENC_MAIN;
    ASSERT_GT(encodeBlock(h.get(), pcm.data(), 1024, out), 0);
    EXPECT_EQ(h->coders[0].tns.maxOrderLong, 20);
}

} // namespace
