// The host interface: version, open, configuration, decoder configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"

namespace {

// Drives the encoder through its host calls: open, configure, ask for the decoder configuration,
// close. Closer lets a unique_ptr own the handle, so an instance is closed even when an assertion
// leaves a test early. Most tests copy the configuration record, change a few fields and hand the
// copy back, then compare the return value, the copy and the record inside the instance, since
// these can differ. The encode call appears just where it has to refuse.
struct Closer {
    void operator()(EncoderInstance *h) const { nuboEncClose(h); }
};
using Encoder = std::unique_ptr<EncoderInstance, Closer>;

// Drops the two sizes for tests that do not need them. A refused open gives an empty pointer, so
// callers assert on it before use.
Encoder open(uint32_t rate, uint32_t channels) {
    uint32_t samples = 0, bytes = 0;
    return Encoder(nuboEncOpen(rate, channels, &samples, &bytes));
}

TEST(HostInterface, Version) {
    // Both output pointers may be null; the version number is returned all the same.
    EXPECT_EQ(nuboEncGetVersion(nullptr, nullptr), 104);
    const char *name = nullptr, *banner = nullptr;
    EXPECT_EQ(nuboEncGetVersion(&name, &banner), 104);
    EXPECT_STREQ(name, "1.28");
    ASSERT_NE(banner, nullptr);
    EXPECT_GT(std::strlen(banner), 0u);
}

TEST(HostInterface, OpenReportsSizesAndDefaults) {
    uint32_t samples = 0, bytes = 0;
    Encoder h(nuboEncOpen(44100, 2, &samples, &bytes));
    ASSERT_TRUE(h);
    // Two channels of 1024 samples; the byte count below is 768, or 6144 bits, for each channel.
    EXPECT_EQ(samples, 2048u);
    EXPECT_EQ(bytes, 1536u);
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    // The call returns the instance's own record, not a copy, so a test that wants to edit it
    // separately has to copy it first.
    ASSERT_EQ(cfg, &h->config);
    EXPECT_EQ(cfg->version, 104u);
    EXPECT_STREQ(cfg->name, "1.28");
    EXPECT_EQ(cfg->mpegVersion, 0u);
    EXPECT_EQ(cfg->objectType, 4u);
    EXPECT_EQ(cfg->allowMidSide, 1u);
    EXPECT_EQ(cfg->useLfe, 1u);
    EXPECT_EQ(cfg->useTns, 0u);
    EXPECT_EQ(cfg->bitRate, 0u);
    EXPECT_EQ(cfg->bandWidth, 16000u);
    EXPECT_EQ(cfg->quantQuality, 100u);
    EXPECT_EQ(cfg->outputFormat, 1u);
    EXPECT_EQ(cfg->inputFormat, 3u);
    EXPECT_EQ(cfg->blockControl, 0u);
    ASSERT_NE(cfg->psyModelList, nullptr);
    EXPECT_EQ(cfg->psyModelList[0].model, &psymodel2);
    EXPECT_STREQ(cfg->psyModelList[0].description, "rivezodev psychoacoustic");
    ASSERT_NE(cfg->psyModelList[1].model, nullptr);
    EXPECT_STREQ(cfg->psyModelList[1].description, "nuboenc perceptual");
    // An entry with a null model and description ends the list, so it can be walked without a
    // count.
    EXPECT_EQ(cfg->psyModelList[2].model, nullptr);
    EXPECT_EQ(cfg->psyModelList[2].description, nullptr);
    EXPECT_EQ(cfg->psyModelIndex, 0u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(cfg->channelMap[i], static_cast<uint32_t>(i));
    EXPECT_EQ(h->quantTables.quality, 100.0);
    EXPECT_EQ(h->sampleRateIndex, 4);
    EXPECT_EQ(h->rateInfo->rate, 44100);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(h->coders[i].groupCount, 1);
        EXPECT_EQ(h->coders[i].groupLengths[0], 1);
        // The same limit that GetMaxPredSfb gives for rate index 4.
        EXPECT_EQ(h->coders[i].pred.maxPredBands, 40);
        ASSERT_NE(h->ltpHistory[i], nullptr);
        EXPECT_EQ(h->stageBuffer0[i], nullptr);
    }
}

// The default is 0.45 of the rate, cut to a whole number and held to 16000: 22050 gives 9922.5 and
// so 9922, while 44100 would give 19845 and is held back.
TEST(HostInterface, DefaultBandwidthFollowsRate) {
    const struct {
        uint32_t rate, bandwidth;
    } cases[] = {{44100, 16000}, {48000, 16000}, {32000, 14400}, {22050, 9922}, {8000, 3600}};
    for (const auto &c : cases) {
        Encoder h = open(c.rate, 1);
        ASSERT_TRUE(h);
        EXPECT_EQ(h->config.bandWidth, c.bandwidth) << c.rate;
    }
}

TEST(HostInterface, OpenRefusesImpossibleStreams) {
    uint32_t samples = 7, bytes = 7;
    EXPECT_EQ(nuboEncOpen(44100, 0, &samples, &bytes), nullptr);
    EXPECT_EQ(nuboEncOpen(44100, 65, &samples, &bytes), nullptr);
    EXPECT_EQ(nuboEncOpen(1, 2, &samples, &bytes), nullptr);
    EXPECT_EQ(nuboEncOpen(0, 2, &samples, &bytes), nullptr);
    // 48 channels are the most that distinct element tags can carry.
    EXPECT_EQ(nuboEncOpen(48000, 49, &samples, &bytes), nullptr);
    EXPECT_EQ(nuboEncOpen(48000, 64, &samples, &bytes), nullptr);
    // Sixteen pairs carry 32 channels and sixteen single tags another 16, which makes 48.
    Encoder many(nuboEncOpen(48000, 48, &samples, &bytes));
    ASSERT_TRUE(many);
    EXPECT_EQ(samples, 48u * 1024u);
    EXPECT_EQ(bytes, 48u * 768u);
}

// One configuration call: the first four fields are the request, made on a stream of two channels,
// and the others are what must be found afterwards.
struct RateCase {
    uint32_t sampleRate;
    uint32_t bitRate;
    // 0 asks the encoder to derive it, from the bit rate if there is one and from the quality
    // otherwise.
    uint32_t bandWidth;
    uint32_t quality;
    uint32_t expectBitRate;     // written back to the caller's record
    uint32_t expectBandWidth;   // written back
    uint32_t expectQuality;     // written back
    uint32_t instanceBandWidth; // after the clamps
};

class BandwidthDerivation : public ::testing::TestWithParam<RateCase> {};

TEST_P(BandwidthDerivation, DerivesAndClamps) {
    const RateCase &c = GetParam();
    Encoder h = open(c.sampleRate, 2);
    ASSERT_TRUE(h);
    // Taken by value, so that what the call writes back to the caller can be told apart from what
    // the instance keeps.
    EncoderConfig cfg = *nuboEncGetCurrentConfiguration(h.get());
    cfg.bitRate = c.bitRate;
    cfg.bandWidth = c.bandWidth;
    cfg.quantQuality = c.quality;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    EXPECT_EQ(cfg.bitRate, c.expectBitRate);
    EXPECT_EQ(cfg.bandWidth, c.expectBandWidth);
    EXPECT_EQ(cfg.quantQuality, c.expectQuality);
    EXPECT_EQ(h->config.bitRate, c.expectBitRate);
    // The clamps to half the sample rate and to at least 100 act on the instance alone; the
    // caller's record keeps the value from before them. At 22050 Hz the record says 16000 and the
    // instance 11025.
    EXPECT_EQ(h->config.bandWidth, c.instanceBandWidth);
    EXPECT_EQ(h->config.quantQuality, c.expectQuality);
    EXPECT_EQ(h->quantTables.quality, static_cast<double>(c.expectQuality));
}

// Quality is held to 10..500, so 5 counts as 10 and 600 as 500. When a bit rate comes without a
// bandwidth, the quality asked for is replaced (300 becomes 100) and the bit rate is held to a
// range: at 44100 Hz 20000 rises to 29500 and 96000 falls to 76000. The upper end scales with the
// rate: 76000 * 48000 / 44100 is 82721.
INSTANTIATE_TEST_SUITE_P(Table, BandwidthDerivation,
                         ::testing::Values(
                             // Quality decides the bandwidth when there is no bit rate.
                             RateCase{44100, 0, 0, 100, 0, 16000, 100, 16000},
                             RateCase{22050, 0, 0, 100, 0, 16000, 100, 11025},
                             RateCase{44100, 0, 0, 600, 0, 76000, 500, 22050},
                             RateCase{44100, 0, 0, 5, 0, 4600, 10, 4600},
                             RateCase{44100, 0, 50, 100, 0, 50, 100, 100},
                             // A bit rate without a bandwidth derives both.
                             RateCase{44100, 64000, 0, 300, 64000, 16000, 100, 16000},
                             RateCase{44100, 32000, 0, 100, 32000, 5604, 100, 5604},
                             RateCase{44100, 48000, 0, 100, 48000, 10325, 100, 10325},
                             RateCase{44100, 20000, 0, 100, 29500, 5000, 100, 5000},
                             RateCase{44100, 96000, 0, 100, 76000, 16000, 100, 16000},
                             RateCase{48000, 128000, 0, 100, 82721, 16000, 100, 16000},
                             // Both given: taken as they are.
                             RateCase{44100, 64000, 12000, 150, 64000, 12000, 150, 12000}));

TEST(HostInterface, RefusalsKeepTheFirstFields) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    cfg.inputFormat = 2;
    cfg.useTns = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    // The refused format is stored all the same, and so is the TNS switch: a return of 0 does not
    // mean that the instance is unchanged.
    EXPECT_EQ(h->config.inputFormat, 2u);
    EXPECT_EQ(h->config.useTns, 1u);
    // The stale format makes a call with samples fail without touching state.
    std::vector<int16_t> pcm(2048);
    std::vector<unsigned char> out(1536);
    EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 2048, out.data(), 1536), -1);
    EXPECT_EQ(h->frameCount, 0u);
    EXPECT_EQ(h->stageBuffer3[0], nullptr);

    // The instance still holds the refused format, so the copy needs a valid one before the object
    // type can be the sole reason for a refusal.
    cfg = h->config;
    cfg.inputFormat = 1;
    cfg.objectType = 3;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    cfg.objectType = 4;
    // The combination is refused here: type 4 is the default with version 0, and types 2 and 1 are
    // taken with version 1 just below.
    cfg.mpegVersion = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    cfg.objectType = 2;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    cfg.objectType = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);

    cfg.mpegVersion = 0;
    // With a bandwidth given, the bit rate is taken as it stands. Left at 0, the derivation would
    // pull the rate down before the upper limit could be tested.
    cfg.bandWidth = 10000;
    cfg.bitRate = MaxBitrate(44100);
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    // One bit per second over the limit is refused and, unlike the input format above, not stored.
    cfg.bitRate = MaxBitrate(44100) + 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    EXPECT_EQ(h->config.bitRate, MaxBitrate(44100)); // the refused rate is not taken
}

TEST(HostInterface, UnknownOutputFormatIsRefused) {
    Encoder h = open(44100, 1);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    // The default is 1, so storing 0 first shows that a refusal keeps the framing in force and
    // does not fall back to the default.
    cfg.outputFormat = 0;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    cfg.outputFormat = 2;
#ifdef NDEBUG
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    EXPECT_EQ(h->config.outputFormat, 0u); // the stream keeps its framing
#else
    // Without NDEBUG the call ends in a failed assertion. The death test runs it in a child
    // process, so the handle here is still closed normally. The pattern is a regular expression,
    // hence the escaped brackets and bars. The library must be built with the same NDEBUG setting
    // as this test, or the wrong branch is compiled.
    EXPECT_DEATH(nuboEncSetConfiguration(h.get(), &cfg),
                 "frame:142.*\\(hEncoder->config.outputFormat == 0\\) \\|\\| "
                 "\\(hEncoder->config.outputFormat == 1\\)");
#endif
}

TEST(HostInterface, ChannelMapIsCopied) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    // A swap, because the default map is the identity and would look right even if nothing were
    // copied.
    cfg.channelMap[0] = 1;
    cfg.channelMap[1] = 0;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    EXPECT_EQ(h->config.channelMap[0], 1u);
    EXPECT_EQ(h->config.channelMap[1], 0u);
    EXPECT_EQ(cfg.psyModelIndex, 0u);
}

// Turns the C-style result into a vector. On success the caller owns the buffer and releases it
// with free, so the bytes are copied out first. On failure the buffer is left alone and the vector
// is empty; the code goes out through result.
std::vector<unsigned char> decoderInfo(EncoderInstance *h, int *result) {
    unsigned char *buffer = nullptr;
    uint32_t length = 0;
    *result = nuboEncGetDecoderSpecificInfo(h, &buffer, &length);
    std::vector<unsigned char> bytes;
    if (*result == 0) {
        bytes.assign(buffer, buffer + length);
        std::free(buffer);
    }
    return bytes;
}

TEST(HostInterface, DecoderSpecificInfo) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    cfg.objectType = 2;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    int result = 1;
    // In bits 00010 0100 0010 000: object type 2, rate index 4 for 44100 Hz, two channels and
    // three zero bits.
    EXPECT_EQ(decoderInfo(h.get(), &result), (std::vector<unsigned char>{0x12, 0x10}));
    EXPECT_EQ(result, 0);

    unsigned char *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(nullptr, &buffer, &length), -1);
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), nullptr, &length), -1);
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), &buffer, nullptr), -1);

    cfg.mpegVersion = 1;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    // MPEG version 1 has a code of its own, apart from the -1 for null arguments.
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), &buffer, &length), -2);
}

// The channel configuration depends on the elements and not just on the channel count. Four
// channels without an LFE are configuration 4, but with one they match no number and give 0. Eight
// channels are configuration 7, and seven have none.
TEST(HostInterface, DecoderSpecificInfoDescribesTheElementsSent) {
    const struct {
        uint32_t rate, channels, useLfe, objectType;
        int configuration; // 0: a program configuration follows
    } cases[] = {{48000, 1, 1, 2, 1}, {48000, 3, 1, 2, 3}, {48000, 4, 0, 2, 4},
                 {48000, 5, 1, 1, 5}, {48000, 6, 1, 4, 6}, {48000, 8, 1, 2, 7},
                 {48000, 4, 1, 2, 0}, {48000, 6, 0, 2, 0}, {48000, 7, 1, 2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        Encoder h = open(c.rate, c.channels);
        ASSERT_TRUE(h);
        EncoderConfig cfg = h->config;
        cfg.useLfe = c.useLfe;
        cfg.objectType = c.objectType;
        ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
        int result = 1;
        const std::vector<unsigned char> asc = decoderInfo(h.get(), &result);
        ASSERT_EQ(result, 0);
        ASSERT_GE(asc.size(), 2u);
        EXPECT_EQ(asc[0] >> 3, static_cast<int>(c.objectType));
        // The four-bit rate index straddles the bytes: index 3 is 0011, with 001 at the end of the
        // first byte and the last 1 at the top of the second.
        EXPECT_EQ(((asc[0] & 7) << 1) | (asc[1] >> 7), 3); // 48000 Hz
        EXPECT_EQ((asc[1] >> 3) & 15, c.configuration);
        EXPECT_EQ(asc[1] & 7, 0);
        // A numbered layout needs no more than the two bytes; with 0 the elements have to be
        // spelled out after them.
        if (c.configuration != 0)
            EXPECT_EQ(asc.size(), 2u);
        else
            EXPECT_GT(asc.size(), 4u);
    }
}

} // namespace

namespace {

TEST(HostInterface, OnlyCodedObjectTypesAndVersionsAreTaken) {
    // Object types other than Main, LC and LTP, and MPEG versions the ADTS ID
    // bit cannot carry, would give streams no decoder reads: refused, and a
    // record that holds them anyway makes the encode call fail untouched.
    const struct {
        uint32_t objectType, mpegVersion;
    } refused[] = {{0, 0}, {5, 0}, {31, 0}, {2, 2}, {1, 7}};
    for (const auto &c : refused) {
        // Packs both values into one number for the failure message: type 2 with version 2 shows
        // as 202.
        SCOPED_TRACE(c.objectType * 100 + c.mpegVersion);
        Encoder h = open(44100, 1);
        ASSERT_TRUE(h);
        EncoderConfig cfg = h->config;
        cfg.objectType = c.objectType;
        cfg.mpegVersion = c.mpegVersion;
        // A valid input format and, below, buffers of the right size for one channel leave the
        // type and version as the reason for both refusals.
        cfg.inputFormat = 1;
        EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
        std::vector<int16_t> pcm(1024);
        std::vector<unsigned char> out(768);
        EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 1024, out.data(), 768), -1);
        EXPECT_EQ(h->frameCount, 0u);
    }
    Encoder h = open(44100, 1);
    ASSERT_TRUE(h);
    // Each value is valid alone, so the encode call has to check the combination itself and cannot
    // rely on the configuration call having done so.
    h->config.objectType = 4; // written directly, without a configuration call
    h->config.mpegVersion = 1;
    // The input format is still the default 3, which goes with 32-bit samples here, where the
    // tests that set format 1 pass 16-bit ones.
    std::vector<int32_t> pcm(1024);
    std::vector<unsigned char> out(768);
    EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 1024, out.data(), 768), -1);
}

} // namespace
