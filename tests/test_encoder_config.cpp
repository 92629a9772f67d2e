// The host interface: version, open, configuration, decoder configuration.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/decoder_config.h"
#include "support/encode.h"

namespace {

using testenc::Encoder;

// Drops the two sizes that nuboEncOpen reports, for tests that do not need them. An open can
// return null, so callers assert on the wrapper before they use the handle.
Encoder open(uint32_t rate, uint32_t channels) {
    uint32_t samples = 0, bytes = 0;
    return Encoder(nuboEncOpen(rate, channels, &samples, &bytes));
}

TEST(HostInterface, Version) {
    // Both output pointers may be null; the version number is the return value, so a caller can
    // ask for it alone.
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
    // Both sizes cover one block of the whole stream: 1024 samples per channel gives 2 * 1024 =
    // 2048, and 768 bytes per channel gives 2 * 768 = 1536.
    EXPECT_EQ(samples, 2048u);
    EXPECT_EQ(bytes, 1536u);
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h.get());
    // The getter hands out the instance's own record and not a copy, so a write through this
    // pointer takes effect in the encoder without a configuration call. encodeBlocks below depends
    // on that.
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
    // The list is ended by an entry whose two pointers are null. The position of an entry is the
    // value for psyModelIndex: 0 is the default engine and 1 the perceptual one.
    ASSERT_NE(cfg->psyModelList, nullptr);
    EXPECT_EQ(cfg->psyModelList[0].model, &psymodel2);
    EXPECT_STREQ(cfg->psyModelList[0].description, "rivezodev psychoacoustic");
    ASSERT_NE(cfg->psyModelList[1].model, nullptr);
    EXPECT_STREQ(cfg->psyModelList[1].description, "nuboenc perceptual");
    EXPECT_EQ(cfg->psyModelList[2].model, nullptr);
    EXPECT_EQ(cfg->psyModelList[2].description, nullptr);
    EXPECT_EQ(cfg->psyModelIndex, 0u);
    // The map starts as the identity, each channel mapped to itself, for all 64 entries and not
    // just for the two channels opened.
    for (int i = 0; i < 64; i++) EXPECT_EQ(cfg->channelMap[i], static_cast<uint32_t>(i));
    EXPECT_EQ(h->quantTables.quality, 100.0);
    // Index 4 is the place of 44100 Hz in the MPEG-4 sampling rate table; the decoder
    // configuration carries this index in place of the rate.
    EXPECT_EQ(h->sampleRateIndex, 4);
    EXPECT_EQ(h->rateInfo->rate, 44100);
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(h->coders[i].groupCount, 1);
        EXPECT_EQ(h->coders[i].groupLengths[0], 1);
        EXPECT_EQ(h->coders[i].pred.maxPredBands, 40);
        // Opening allocates the LTP history, while stageBuffer0 is still null at this point.
        ASSERT_NE(h->ltpHistory[i], nullptr);
        EXPECT_EQ(h->stageBuffer0[i], nullptr);
    }
}

TEST(HostInterface, DefaultBandwidthFollowsRate) {
    // The expected values fit 0.45 of the sample rate, rounded down and held to at most 16000. For
    // 22050 Hz that is 9922.5, so 9922; for 44100 Hz it would be 19845, so 16000.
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
    // The largest channel count that opens, with the sizes still growing by 1024 samples and 768
    // bytes per channel. Together with the refusal of 49 it pins the limit from both sides.
    Encoder many(nuboEncOpen(48000, 48, &samples, &bytes));
    ASSERT_TRUE(many);
    EXPECT_EQ(samples, 48u * 1024u);
    EXPECT_EQ(bytes, 48u * 768u);
}

// One row of the derivation table: what the host asks for, what the call writes back into the
// host's record, and what the instance ends up with. The two bandwidths are kept apart because the
// written one is the value before the clamp to 100 Hz and half the sample rate.
struct RateCase {
    uint32_t sampleRate;
    uint32_t bitRate;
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
    // A copy of the live record, so that the values written back to the caller can be told from
    // those the instance stores.
    EncoderConfig cfg = *nuboEncGetCurrentConfiguration(h.get());
    cfg.bitRate = c.bitRate;
    cfg.bandWidth = c.bandWidth;
    cfg.quantQuality = c.quality;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    EXPECT_EQ(cfg.bitRate, c.expectBitRate);
    EXPECT_EQ(cfg.bandWidth, c.expectBandWidth);
    EXPECT_EQ(cfg.quantQuality, c.expectQuality);
    EXPECT_EQ(h->config.bitRate, c.expectBitRate);
    EXPECT_EQ(h->config.bandWidth, c.instanceBandWidth);
    EXPECT_EQ(h->config.quantQuality, c.expectQuality);
    EXPECT_EQ(h->quantTables.quality, static_cast<double>(c.expectQuality));
}

// Rows worth tracing: quality 600 is clamped to 500 and derives 76000, which is written back,
// while the instance holds 22050, half of 44100. Rates are moved into a range: 20000 rises to
// 29500 and 96000 falls to 76000. The upper end scales with the sample rate, so at 48000 Hz it is
// 76000 * 48000 / 44100 = 82721. Deriving from a bit rate also resets the quality to 100, as the
// row with 300 shows; with both values given, 150 stays.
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

// A refused configuration is not rolled back as a whole: fields taken before the failing check
// stay in the instance. A host that gets 0 therefore has to configure again with a valid record
// before it encodes.
TEST(HostInterface, RefusalsKeepTheFirstFields) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    cfg.inputFormat = 2;
    cfg.useTns = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    EXPECT_EQ(h->config.inputFormat, 2u);
    EXPECT_EQ(h->config.useTns, 1u);
    // The stale format makes a call with samples fail without touching state.
    std::vector<int16_t> pcm(2048);
    std::vector<unsigned char> out(1536);
    // The refused input format 2 is now in the instance, so encoding fails with -1 before a frame
    // is counted or stageBuffer3 is allocated.
    EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 2048, out.data(), 1536), -1);
    EXPECT_EQ(h->frameCount, 0u);
    EXPECT_EQ(h->stageBuffer3[0], nullptr);

    cfg = h->config;
    // Back to a valid input format, so that the refusals below come from the object type and the
    // MPEG version. Type 3 is refused even with version 0, and type 4 as soon as the version is 1,
    // while types 2 and 1 pass with version 1.
    cfg.inputFormat = 1;
    cfg.objectType = 3;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    cfg.objectType = 4;
    cfg.mpegVersion = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    cfg.objectType = 2;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    cfg.objectType = 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);

    cfg.mpegVersion = 0;
    // With a bandwidth given, the bit rate is taken as it stands. Left at 0, the derivation for
    // index 0 would pull the rate down into its own range and the limit itself would not show up
    // in the instance.
    cfg.bandWidth = 10000;
    cfg.bitRate = MaxBitrate(44100);
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    cfg.bitRate = MaxBitrate(44100) + 1;
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    EXPECT_EQ(h->config.bitRate, MaxBitrate(44100)); // the refused rate is not taken
}

TEST(HostInterface, UnknownOutputFormatIsRefused) {
    Encoder h = open(44100, 1);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    cfg.outputFormat = 0;
    // Puts a known valid format in the instance first, so that the check after the refusal can
    // tell a kept value from a default one: the default is 1.
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    // Neither of the two known formats. What follows depends on the build: with NDEBUG the
    // assertion is compiled out and the call returns 0, otherwise the assertion ends the process.
    cfg.outputFormat = 2;
#ifdef NDEBUG
    EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
    EXPECT_EQ(h->config.outputFormat, 0u); // the stream keeps its framing
#else
    // The death test runs the call in a child process, so the instance here is not affected. The
    // pattern contains the text frame:142 and the condition as written, so a change to either in
    // the assertion has to be repeated here.
    EXPECT_DEATH(nuboEncSetConfiguration(h.get(), &cfg),
                 "frame:142.*\\(hEncoder->config.outputFormat == 0\\) \\|\\| "
                 "\\(hEncoder->config.outputFormat == 1\\)");
#endif
}

TEST(HostInterface, ChannelMapIsCopied) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    // Swaps two channels in the local copy. Finding the swap in the instance afterwards shows that
    // the call took the entries over.
    cfg.channelMap[0] = 1;
    cfg.channelMap[1] = 0;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    EXPECT_EQ(h->config.channelMap[0], 1u);
    EXPECT_EQ(h->config.channelMap[1], 0u);
    EXPECT_EQ(cfg.psyModelIndex, 0u);
}

TEST(HostInterface, DecoderSpecificInfo) {
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    EncoderConfig cfg = h->config;
    cfg.objectType = 2;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    // Starts at a value other than success, so that the 0 expected below has to come from the
    // call.
    int result = 1;
    // The two bytes are the MPEG-4 audio configuration: 5 bits of object type 2 (00010), 4 bits of
    // rate index 4 (0100), 4 bits of channel configuration 2 (0010) and three zero bits. Joined,
    // 0001 0010 0001 0000 is 0x12 0x10.
    EXPECT_EQ(ascread::fetch(h.get(), &result), (std::vector<uint8_t>{0x12, 0x10}));
    EXPECT_EQ(result, 0);

    unsigned char *buffer = nullptr;
    uint32_t length = 0;
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(nullptr, &buffer, &length), -1);
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), nullptr, &length), -1);
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), &buffer, nullptr), -1);

    // A valid configuration for MPEG-2, yet this description belongs to MPEG-4, so asking for it
    // gives -2, distinct from the -1 for null arguments. Object type 2 matters here: type 4 with
    // version 1 would already fail in the configuration call.
    cfg.mpegVersion = 1;
    ASSERT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 1);
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h.get(), &buffer, &length), -2);
}

TEST(HostInterface, DecoderSpecificInfoDescribesTheElementsSent) {
    // The channel count alone does not decide the configuration number. Four channels without an
    // LFE match the standard layout 4, but with one they match none and get 0. Six channels need
    // the LFE for layout 6, and eight channels map to number 7.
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
        const std::vector<uint8_t> asc = ascread::fetch(h.get(), &result);
        ASSERT_EQ(result, 0);
        ASSERT_GE(asc.size(), 2u);
        const ascread::Fields f = ascread::readFields(asc);
        EXPECT_TRUE(f.read);
        EXPECT_EQ(f.objectType, static_cast<int>(c.objectType));
        EXPECT_EQ(f.rateIndex, 3); // 48000 Hz
        EXPECT_EQ(f.channelConfiguration, c.configuration);
        EXPECT_EQ(f.coreFlags, 0);
        // A standard layout fits in two bytes. With configuration 0 the program configuration that
        // lists the elements follows, which makes the result longer.
        if (c.configuration != 0)
            EXPECT_EQ(asc.size(), 2u);
        else
            EXPECT_GT(asc.size(), 4u);
    }
}

} // namespace

namespace {

TEST(HostInterface, OnlyCodedObjectTypesAndVersionsAreTaken) {
    // Object types other than Main, LC, LTP and high efficiency (MPEG-4
    // only), and MPEG versions the ADTS ID bit cannot carry, would give
    // streams no decoder reads: refused, and a record that holds them anyway
    // makes the encode call fail untouched.
    const struct {
        uint32_t objectType, mpegVersion;
    } refused[] = {{0, 0}, {5, 1}, {29, 0}, {31, 0}, {2, 2}, {1, 7}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.objectType * 100 + c.mpegVersion);
        Encoder h = open(44100, 1);
        ASSERT_TRUE(h);
        EncoderConfig cfg = h->config;
        cfg.objectType = c.objectType;
        cfg.mpegVersion = c.mpegVersion;
        // A valid input format, so that the refusal can be laid to the object type or the version.
        cfg.inputFormat = 1;
        EXPECT_EQ(nuboEncSetConfiguration(h.get(), &cfg), 0);
        std::vector<int16_t> pcm(1024);
        std::vector<unsigned char> out(768);
        EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 1024, out.data(), 768), -1);
        EXPECT_EQ(h->frameCount, 0u);
    }
    Encoder h = open(44100, 1);
    ASSERT_TRUE(h);
    // This combination also has to be caught by the encode call itself, since no configuration
    // call has looked at it. The record keeps the input format 3 from opening, hence the 32-bit
    // samples where the loop above uses 16-bit ones.
    h->config.objectType = 4; // written directly, without a configuration call
    h->config.mpegVersion = 1;
    std::vector<int32_t> pcm(1024);
    std::vector<unsigned char> out(768);
    EXPECT_EQ(nuboEncEncode(h.get(), pcm.data(), 1024, out.data(), 768), -1);
}

} // namespace

namespace {

// --- The perceptual engine, model index 1 -----------------------------------

constexpr uint32_t kPerceptual = 1;

// Keeps the caller's record and the instance's values side by side, because they may differ: the
// written bandwidth is the one before the clamp.
struct Configured {
    int result = 0;
    EncoderConfig written{};                                          // the record after the call
    uint32_t bitRate = 0, bandWidth = 0, quality = 0, modelIndex = 0; // the instance's
};

// Starts from the instance's present record and replaces just the four fields that steer the
// derivation, so other settings carry over between calls on one handle while rate, bandwidth and
// quality are given afresh. A refusal is not reported here; callers check result.
Configured configure(EncoderInstance *h, uint32_t modelIndex, uint32_t bitRate, uint32_t bandWidth,
                     uint32_t quality = 100) {
    Configured c;
    EncoderConfig cfg = h->config;
    cfg.psyModelIndex = modelIndex;
    cfg.bitRate = bitRate;
    cfg.bandWidth = bandWidth;
    cfg.quantQuality = quality;
    c.result = nuboEncSetConfiguration(h, &cfg);
    c.written = cfg;
    c.bitRate = h->config.bitRate;
    c.bandWidth = h->config.bandWidth;
    c.quality = h->config.quantQuality;
    c.modelIndex = h->config.psyModelIndex;
    return c;
}

// Encodes a few blocks of a tone and noise; the frames.
std::vector<std::vector<uint8_t>> encodeBlocks(EncoderInstance *h, int blocks) {
    // The input format goes straight into the live record. A configuration call in its place would
    // also take over a psyModelIndex that a test has written there, and
    // TheEngineIsTheOneAConfigurationSelected relies on that not happening.
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->inputFormat = NUBOENC_INPUT_16BIT;
    const uint32_t n = h->channelCount;
    std::vector<int16_t> pcm(1024 * n);
    std::vector<unsigned char> out(768 * n);
    std::vector<std::vector<uint8_t>> frames;
    // The seed is the same for every run, so two encoders given the same channel and block counts
    // get identical samples and their frames can be compared byte for byte. The generator relies
    // on the defined wraparound of unsigned arithmetic.
    uint32_t noise = 12345;
    // The four extra calls pass null and no samples to flush the blocks the encoder still holds.
    for (int call = 0; call < blocks + 4; call++) {
        const bool more = call < blocks;
        for (uint32_t i = 0; i < pcm.size(); i++) {
            noise = noise * 1664525u + 1013904223u;
            // Samples are interleaved: i / n is the position in time and i % n the channel. The
            // second channel's tone therefore runs at twice the frequency of the first, which
            // keeps the channels different.
            const double t = static_cast<double>(call * 1024 + i / n);
            // The top 12 bits of the noise give 0..4095, so -2048..2047 after the subtraction.
            // With the tone's 8000 the sum stays within about 10048, well inside 16 bits.
            pcm[i] = static_cast<int16_t>(8000 * std::sin(0.05 * t * (1 + i % n)) +
                                          static_cast<int>(noise >> 20) - 2048);
        }
        const int bytes = nuboEncEncode(h, more ? pcm.data() : nullptr, more ? 1024 * n : 0,
                                        out.data(), static_cast<int>(out.size()));
        EXPECT_GE(bytes, 0);
        // A call may return 0 while the encoder is still filling up; such calls add no frame, so
        // there can be fewer frames than calls.
        if (bytes > 0) frames.emplace_back(out.begin(), out.begin() + bytes);
    }
    return frames;
}

TEST(PerceptualConfiguration, IndexOneIsTakenAnyOtherBecomesZero) {
    const struct {
        uint32_t asked, taken;
    } cases[] = {{0, 0}, {1, 1}, {2, 0}, {99, 0}, {0xFFFFFFFFu, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.asked);
        Encoder h = open(44100, 2);
        ASSERT_TRUE(h);
        const Configured got = configure(h.get(), c.asked, 64000, 0);
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(got.written.psyModelIndex, c.taken);
        EXPECT_EQ(got.modelIndex, c.taken);
    }
}

TEST(PerceptualConfiguration, OutOfRangeIndexEncodesExactlyAsIndexZero) {
    // Byte for byte: an index that is neither 0 nor 1 is the classic engine,
    // and index 1 is a different one.
    std::vector<std::vector<std::vector<uint8_t>>> streams;
    // The order matters for the comparisons below: position 0 is the reference, 1 and 2 are the
    // out-of-range indices, and 3 is the perceptual engine.
    for (uint32_t index : {0u, 2u, 99u, 1u}) {
        Encoder h = open(44100, 2);
        ASSERT_TRUE(h);
        ASSERT_EQ(configure(h.get(), index, 48000, 0).result, 1);
        streams.push_back(encodeBlocks(h.get(), 12));
        // Twelve blocks mean 16 calls including the flush, of which 13 give a frame.
        ASSERT_EQ(streams.back().size(), 13u);
    }
    EXPECT_EQ(streams[1], streams[0]);
    EXPECT_EQ(streams[2], streams[0]);
    EXPECT_NE(streams[3], streams[0]);
}

TEST(PerceptualConfiguration, KeepsTheAskedBitRate) {
    // Index 0 moves a rate into the range of its bandwidth table (and resets
    // the quality); index 1 keeps rate and quality as asked.
    const struct {
        uint32_t sampleRate, bitRate;
    } cases[] = {{48000, 16000},  {48000, 128000}, {44100, 8000},
                 {44100, 200000}, {22050, 12000},  {8000, 48000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.bitRate));
        Encoder classic = open(c.sampleRate, 2);
        Encoder perceptual = open(c.sampleRate, 2);
        ASSERT_TRUE(classic && perceptual);
        // Quality 250 differs from the default of 100, so a reset to that default under index 1
        // would be noticed.
        const Configured zero = configure(classic.get(), 0, c.bitRate, 0, 250);
        const Configured one = configure(perceptual.get(), kPerceptual, c.bitRate, 0, 250);
        ASSERT_EQ(zero.result, 1);
        ASSERT_EQ(one.result, 1);
        // The rates are picked to lie outside index 0's range: at 44100 Hz, 8000 is below its
        // floor of 29500 and 200000 above its ceiling of 76000. Without a change here the
        // comparison with index 1 would prove nothing.
        EXPECT_NE(zero.written.bitRate, c.bitRate);
        EXPECT_EQ(one.written.bitRate, c.bitRate);
        EXPECT_EQ(one.bitRate, c.bitRate);
        EXPECT_EQ(one.written.quantQuality, 250u);
        EXPECT_EQ(one.quality, 250u);
        EXPECT_EQ(perceptual->quantTables.quality, 250.0);
    }
    // The highest rate is still taken, one above it refused.
    Encoder h = open(48000, 1);
    ASSERT_TRUE(h);
    EXPECT_EQ(configure(h.get(), kPerceptual, MaxBitrate(48000), 0).bitRate, MaxBitrate(48000));
    EXPECT_EQ(configure(h.get(), kPerceptual, MaxBitrate(48000) + 1, 0).result, 0);
}

TEST(PerceptualConfiguration, DerivedBandwidthGrowsWithTheRate) {
    for (uint32_t sampleRate : {96000u, 48000u, 44100u, 32000u, 22050u, 16000u, 8000u}) {
        SCOPED_TRACE(sampleRate);
        Encoder h = open(sampleRate, 2);
        ASSERT_TRUE(h);
        // Zero marks lowest as not yet set, which works because a derived bandwidth is at least
        // 100.
        uint32_t previous = 0, lowest = 0;
        for (uint32_t bitRate = 8000; bitRate <= MaxBitrate(sampleRate); bitRate += 4000) {
            SCOPED_TRACE(bitRate);
            const Configured c = configure(h.get(), kPerceptual, bitRate, 0);
            ASSERT_EQ(c.result, 1);
            EXPECT_EQ(c.written.bandWidth, c.bandWidth); // written back as taken
            // Equal neighbours are allowed, since the bandwidth stops growing once it reaches its
            // cap; that it grows at all is checked after the loop by comparing the last value with
            // the first.
            EXPECT_GE(c.bandWidth, previous);
            // At 44100 Hz this bound is 20286 Hz, below the 22050 Hz that a host may ask for
            // itself.
            EXPECT_LE(c.bandWidth, 0.46 * sampleRate);
            EXPECT_GE(c.bandWidth, 100u);
            if (lowest == 0) lowest = c.bandWidth;
            previous = c.bandWidth;
        }
        // From the lowest rate to the highest the bandwidth opens up.
        EXPECT_GT(previous, lowest);
    }
    // At 44.1 kHz: a narrow band at speech rates, most of the audio band at
    // high rates.
    Encoder h = open(44100, 1);
    ASSERT_TRUE(h);
    EXPECT_LT(configure(h.get(), kPerceptual, 12000, 0).bandWidth, 8000u);
    EXPECT_GT(configure(h.get(), kPerceptual, 128000, 0).bandWidth, 16000u);
}

TEST(PerceptualConfiguration, VbrBandwidthFollowsTheQuality) {
    for (uint32_t sampleRate : {48000u, 44100u, 8000u}) {
        SCOPED_TRACE(sampleRate);
        Encoder h = open(sampleRate, 2);
        ASSERT_TRUE(h);
        uint32_t previous = 0, lowest = 0;
        // With a bit rate of 0 the quality takes the part of the rate. The values run upwards from
        // one end of the permitted range to the other, so the check against the previous bandwidth
        // holds the derivation to a rising order.
        for (uint32_t quality : {10u, 25u, 50u, 100u, 200u, 500u}) {
            SCOPED_TRACE(quality);
            const Configured c = configure(h.get(), kPerceptual, 0, 0, quality);
            ASSERT_EQ(c.result, 1);
            EXPECT_EQ(c.written.bitRate, 0u);
            EXPECT_EQ(c.written.bandWidth, c.bandWidth);
            EXPECT_GE(c.bandWidth, previous);
            EXPECT_LE(c.bandWidth, 0.46 * sampleRate);
            if (lowest == 0) lowest = c.bandWidth;
            previous = c.bandWidth;
        }
        if (sampleRate > 8000) { // at 8 kHz every quality reaches the top of the band
            EXPECT_GT(previous, lowest);
        }
    }
    // Qualities outside 10..500 are clamped before the bandwidth is derived.
    Encoder h = open(44100, 2);
    ASSERT_TRUE(h);
    const Configured low = configure(h.get(), kPerceptual, 0, 0, 10);
    // Quality 1 has to behave as 10 and, below, 100000 as 500.
    EXPECT_EQ(configure(h.get(), kPerceptual, 0, 0, 1).bandWidth, low.bandWidth);
    const Configured high = configure(h.get(), kPerceptual, 0, 0, 500);
    const Configured above = configure(h.get(), kPerceptual, 0, 0, 100000);
    EXPECT_EQ(above.bandWidth, high.bandWidth);
    EXPECT_EQ(above.written.quantQuality, 500u);
}

TEST(PerceptualConfiguration, HostBandwidthIsKeptAndClamped) {
    // The written column repeats the host's value even when the instance clamps it: 50 is taken as
    // 100, and 30000 at 22050 Hz as 11025, half the sample rate. The last row shows that the bound
    // of 0.46 of the rate is for derived bandwidths: 4000 at 8000 Hz is above 3680 and is still
    // kept.
    const struct {
        uint32_t sampleRate, bitRate, bandWidth, written, taken;
    } cases[] = {{44100, 64000, 12000, 12000, 12000}, {44100, 0, 5000, 5000, 5000},
                 {48000, 16000, 20000, 20000, 20000}, {44100, 64000, 50, 50, 100},
                 {22050, 64000, 30000, 30000, 11025}, {8000, 0, 4000, 4000, 4000}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bandWidth);
        Encoder h = open(c.sampleRate, 2);
        ASSERT_TRUE(h);
        const Configured got = configure(h.get(), kPerceptual, c.bitRate, c.bandWidth);
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(got.written.bandWidth, c.written);
        EXPECT_EQ(got.bandWidth, c.taken);
        EXPECT_EQ(got.bitRate, c.bitRate);
    }
}

// Two encoders end in the same index 0 configuration, one directly and one by way of the
// perceptual engine. Any state left over from the detour would show in the derived values or in
// the stream.
TEST(PerceptualConfiguration, SwitchingBackGivesIndexZerosDerivation) {
    const struct {
        uint32_t sampleRate, bitRate, quality;
    } cases[] = {{44100, 20000, 100}, {48000, 128000, 300}, {44100, 0, 250}, {22050, 48000, 80}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.sampleRate) + " Hz, " + std::to_string(c.bitRate));
        Encoder fresh = open(c.sampleRate, 2);
        Encoder switched = open(c.sampleRate, 2);
        ASSERT_TRUE(fresh && switched);
        const Configured expected = configure(fresh.get(), 0, c.bitRate, 0, c.quality);
        ASSERT_EQ(configure(switched.get(), kPerceptual, c.bitRate, 0, c.quality).result, 1);
        // Rate, bandwidth 0 and quality are asked for again, so the derivation starts from the
        // host's request and not from what the perceptual configuration stored.
        const Configured got = configure(switched.get(), 0, c.bitRate, 0, c.quality);
        ASSERT_EQ(got.result, 1);
        EXPECT_EQ(got.written.bitRate, expected.written.bitRate);
        EXPECT_EQ(got.written.bandWidth, expected.written.bandWidth);
        EXPECT_EQ(got.written.quantQuality, expected.written.quantQuality);
        EXPECT_EQ(got.written.psyModelIndex, 0u);
        EXPECT_EQ(got.bitRate, expected.bitRate);
        EXPECT_EQ(got.bandWidth, expected.bandWidth);
        EXPECT_EQ(got.quality, expected.quality);
        EXPECT_EQ(switched->quantTables.quality, fresh->quantTables.quality);
        // And the stream is the classic one, byte for byte.
        EXPECT_EQ(encodeBlocks(switched.get(), 10), encodeBlocks(fresh.get(), 10));
    }
}

TEST(PerceptualConfiguration, TheEngineIsTheOneAConfigurationSelected) {
    // A model index written into the record after a configuration leaves the
    // engine as that configuration selected; the next configuration call takes
    // the index.
    for (uint32_t taken : {0u, kPerceptual}) {
        SCOPED_TRACE(taken);
        Encoder plain = open(44100, 2);
        Encoder written = open(44100, 2);
        Encoder reconfigured = open(44100, 2);
        ASSERT_TRUE(plain && written && reconfigured);
        for (EncoderInstance *h : {plain.get(), written.get(), reconfigured.get()})
            ASSERT_EQ(configure(h, taken, 64000, 0).result, 1);
        // Turns the index into the other one: 1 - 0 is 1 and 1 - 1 is 0. This encoder gets no
        // configuration call afterwards, so its stream has to stay that of the engine already
        // selected.
        written->config.psyModelIndex = kPerceptual - taken;
        reconfigured->config.psyModelIndex = kPerceptual - taken;
        // The instance's own record serves as the argument. It already holds a rate and a
        // bandwidth other than zero, which both engines keep as given, so the switch of engine is
        // what makes this stream differ from the others.
        ASSERT_EQ(nuboEncSetConfiguration(reconfigured.get(), &reconfigured->config), 1);
        const auto expected = encodeBlocks(plain.get(), 10);
        EXPECT_EQ(encodeBlocks(written.get(), 10), expected);
        EXPECT_NE(encodeBlocks(reconfigured.get(), 10), expected);
    }
}

} // namespace
