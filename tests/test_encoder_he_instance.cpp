// The outer instance of a high-efficiency stream: it codes through the
// wrapper's core and releases the Low Complexity stages it would never use,
// yet a host that turns it back to Main, LC or LTP before coding (by a
// configuration, or by writing the object type into the record) gets exactly
// the stream it would have had if the stages had stayed.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/signals.h"

namespace {

struct Closer {
    void operator()(EncoderInstance *h) const { nuboEncClose(h); }
};
using Encoder = std::unique_ptr<EncoderInstance, Closer>;

Encoder open() {
    return Encoder(nuboEncOpen(44100, 2, nullptr, nullptr));
}

// Every field a configuration takes, set from scratch.
void fill(EncoderConfig *cfg, uint32_t objectType, uint32_t psyModelIndex, uint32_t bitRate) {
    cfg->objectType = objectType;
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->allowMidSide = 1;
    cfg->useLfe = 1;
    cfg->useTns = 1;
    cfg->bitRate = bitRate;
    cfg->bandWidth = 0;
    cfg->quantQuality = 100;
    cfg->outputFormat = NUBOENC_OUTPUT_ADTS;
    cfg->psyModelIndex = psyModelIndex;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->blockControl = NUBOENC_BLOCKS_AUTO;
    for (uint32_t i = 0; i < NUBOENC_MAX_CHANNELS; i++) cfg->channelMap[i] = i;
}

int configure(EncoderInstance *h, uint32_t objectType, uint32_t psyModelIndex = 1,
              uint32_t bitRate = 64000) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    fill(cfg, objectType, psyModelIndex, bitRate);
    return nuboEncSetConfiguration(h, cfg);
}

// Every frame of a few blocks of stereo music and the flush.
std::vector<std::vector<unsigned char>> encodeAll(EncoderInstance *h, int blocks = 16) {
    const std::vector<double> left = testsig::music(blocks * 1024, 44100, 5);
    const std::vector<double> right = testsig::music(blocks * 1024, 44100, 9);
    std::vector<float> pcm;
    for (double v : testsig::interleave({left, right})) pcm.push_back(static_cast<float>(v));
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned char> out(2 * 768);
    for (int call = 0; call < blocks + 8; call++) {
        const bool block = call < blocks;
        const int n = nuboEncEncode(h, block ? pcm.data() + call * 2048 : nullptr, block ? 2048 : 0,
                                    out.data(), static_cast<int>(out.size()));
        EXPECT_GE(n, 0) << "call " << call;
        if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
}

// True when none of the Low Complexity stages' buffers is held.
bool holdsNoStages(const EncoderInstance *h) {
    bool none = h->perceptual == nullptr && h->ltpLagSearch == nullptr &&
                h->sineLongWindow == nullptr && h->kbdShortWindow == nullptr &&
                h->psyGlobal.hannWindow == nullptr && h->quantTables.pow43 == nullptr &&
                h->fftTables.passTwiddles == nullptr;
    for (uint32_t i = 0; i < h->channelCount; i++)
        none = none && h->ltpHistory[i] == nullptr && h->spectrum[i] == nullptr &&
               h->overlap[i] == nullptr && h->coders[i].requantized == nullptr &&
               h->coders[i].codewordValues == nullptr && h->coders[i].ltp.history == nullptr &&
               h->psyChannels[i].prevBlock == nullptr;
    return none;
}

// Writes the record of `to` as `from` holds it, as a host may.
void copyRecord(EncoderInstance *to, const EncoderInstance *from) {
    *nuboEncGetCurrentConfiguration(to) = from->config;
}

TEST(HeInstance, OuterInstanceReleasesTheStagesItDoesNotUse) {
    for (const uint32_t objectType : {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2}) {
        SCOPED_TRACE(objectType);
        Encoder h = open();
        ASSERT_TRUE(h);
        ASSERT_FALSE(holdsNoStages(h.get())) << "open sets up the stages";
        ASSERT_EQ(configure(h.get(), objectType, 1, 16000), 1);
        EXPECT_TRUE(holdsNoStages(h.get()));
        // A second configuration (another rate) changes nothing of that.
        ASSERT_EQ(configure(h.get(), objectType, 1, 24000), 1);
        EXPECT_TRUE(holdsNoStages(h.get()));
        // The stream comes from the core.
        EXPECT_EQ(encodeAll(h.get()).size(), (16u * 1024 + NUBOENC_HE_DELAY + 2047) / 2048);
        EXPECT_TRUE(holdsNoStages(h.get()));
    }
}

TEST(HeInstance, ConfiguredBackBeforeCodingGivesTheStreamOfAFreshInstance) {
    for (const uint32_t objectType : {NUBOENC_LOW, NUBOENC_MAIN, NUBOENC_LTP}) {
        for (const uint32_t engine : {0u, 1u}) {
            SCOPED_TRACE(std::to_string(objectType) + ", engine " + std::to_string(engine));
            Encoder fresh = open(), back = open();
            ASSERT_TRUE(fresh && back);
            ASSERT_EQ(configure(fresh.get(), objectType, engine), 1);
            ASSERT_EQ(configure(back.get(), NUBOENC_HE_AAC), 1);
            ASSERT_TRUE(holdsNoStages(back.get()));
            ASSERT_EQ(configure(back.get(), objectType, engine), 1);
            EXPECT_FALSE(holdsNoStages(back.get()));
            const auto expected = encodeAll(fresh.get());
            ASSERT_EQ(expected.size(), 17u);
            EXPECT_EQ(encodeAll(back.get()), expected);
        }
    }
}

// A host may also write the object type into the record without a
// configuration call: the instance then codes with the stages as open left
// them, as a fresh instance with that record does.
TEST(HeInstance, TurnedBackThroughTheRecordCodesWithTheStagesOfOpen) {
    Encoder fresh = open(), back = open();
    ASSERT_TRUE(fresh && back);
    ASSERT_EQ(configure(back.get(), NUBOENC_HE_AAC), 1);
    ASSERT_TRUE(holdsNoStages(back.get()));
    nuboEncGetCurrentConfiguration(back.get())->objectType = NUBOENC_LOW;
    copyRecord(fresh.get(), back.get());
    const auto expected = encodeAll(fresh.get());
    ASSERT_EQ(expected.size(), 17u);
    EXPECT_EQ(encodeAll(back.get()), expected);
}

// Stages that a Main, LC or LTP configuration has set up are kept through a
// high-efficiency configuration: turned back through the record, the
// instance codes with them (the rate control of that configuration
// included), as an instance never configured for high efficiency does.
TEST(HeInstance, StagesAConfigurationSetUpAreKept) {
    Encoder direct = open(), through = open();
    ASSERT_TRUE(direct && through);
    ASSERT_EQ(configure(direct.get(), NUBOENC_LOW, 1, 32000), 1);
    ASSERT_EQ(configure(through.get(), NUBOENC_LOW, 1, 32000), 1);
    ASSERT_EQ(configure(through.get(), NUBOENC_HE_AAC), 1);
    EXPECT_NE(through->perceptual, nullptr);
    nuboEncGetCurrentConfiguration(through.get())->objectType = NUBOENC_LOW;
    copyRecord(direct.get(), through.get());
    const auto expected = encodeAll(direct.get());
    ASSERT_EQ(expected.size(), 17u);
    EXPECT_EQ(encodeAll(through.get()), expected);
}

} // namespace
