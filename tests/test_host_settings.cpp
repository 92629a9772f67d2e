// The host layer's mapping of a host's settings onto the library's
// configuration: the rate rules (range, share per channel, clamp or
// refusal), the defaults per profile, the texts, and what the configured
// instance holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/decoder_configuration.h"
#include "host/encoder.h"
#include "host/profiles.h"
#include "host/rate_rules.h"
#include "host/sample_rates.h"
#include "nuboenc.h"
#include "support/bit_reader.h"

namespace {

// Settings for two channels in their given order. Everything not set here keeps the defaults of
// EncoderSettings, so a test shows just what it changes. The bit rate is that of the whole stream,
// not of one channel.
host::EncoderSettings stereo(unsigned objectType, double bitRate) {
    host::EncoderSettings s;
    s.objectType = objectType;
    s.bitRate = bitRate;
    s.channelMap = {0, 1};
    return s;
}

// A range is held twice: per input channel, as the configuration counts rates, and for the whole
// stream, as the settings and texts do. The total is the share times the channel count.
TEST(HostRates, RangePerChannelAndForTheStream) {
    const host::RateRange lc = host::rateRange(NUBOENC_LOW, 44100, 2);
    EXPECT_EQ(lc.lowestPerChannel, MinBitrate());
    EXPECT_EQ(lc.highestPerChannel, MaxBitrate(44100));
    EXPECT_DOUBLE_EQ(lc.lowestTotal, 2.0 * MinBitrate());
    EXPECT_DOUBLE_EQ(lc.highestTotal, 2.0 * MaxBitrate(44100));
    // The high-efficiency core runs at half the rate.
    const host::RateRange he = host::rateRange(NUBOENC_HE_AAC, 44100, 2);
    EXPECT_EQ(he.highestPerChannel, MaxBitrate(22050));
    EXPECT_DOUBLE_EQ(he.highestTotal, 2.0 * MaxBitrate(22050));
    // Parametric stereo's one coded channel carries both input channels.
    const host::RateRange ps = host::rateRange(NUBOENC_HE_AAC_V2, 44100, 2);
    // Two input channels share the single coded one, so the share is half of that channel's limit,
    // and doubling it again gives one channel's limit as the total, not two.
    EXPECT_EQ(ps.highestPerChannel, MaxBitrate(22050) / 2);
    EXPECT_DOUBLE_EQ(ps.highestTotal, 1.0 * MaxBitrate(22050));
    // and its lowest rate is that of the one channel (12 kbit/s stereo is
    // where parametric stereo is used).
    EXPECT_EQ(ps.lowestPerChannel, MinBitrate() / 2);
    EXPECT_DOUBLE_EQ(ps.lowestTotal, 1.0 * MinBitrate());
}

TEST(HostRates, ShareRoundsAsAsked) {
    // 256000 / 6 is 42666.67. Rounding down keeps the sum within what was asked (6 x 42666 =
    // 255996), while the nearest share goes slightly over it (6 x 42667 = 256002).
    EXPECT_EQ(host::perChannelRate(256000, 6, host::Rounding::Down), 42666u);
    EXPECT_EQ(host::perChannelRate(256000, 6, host::Rounding::Nearest), 42667u);
    EXPECT_EQ(host::perChannelRate(128000, 2, host::Rounding::Nearest), 64000u);
    // The rate is a floating-point number, so a fractional total has to round to a whole share
    // even with one channel.
    EXPECT_EQ(host::perChannelRate(100499.4, 1, host::Rounding::Nearest), 100499u);
}

TEST(HostRates, DefaultsPerProfile) {
    // 64000 per channel at 44100 Hz. The next line expects the same total at 48000 Hz, so the
    // default does not grow with the rate above 44100 Hz.
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_LOW, 44100, 2, false), 128000.0);
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_MAIN, 48000, 2, false), 128000.0);
    // In proportion below 44.1 kHz; an LFE channel counts a quarter.
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_LOW, 22050, 2, false), 64000.0);
    // Five full channels and a quarter for the LFE make 5.25 x 64000 = 336000. The high-efficiency
    // case below has the same 5.25 channels at 24000 each, which is 126000.
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_LOW, 48000, 6, true), 336000.0);
    // Strict proportion would give 64000 x 8000 / 44100, about 11610; the expected default is
    // 12000.
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_LOW, 8000, 1, false), 12000.0);
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_HE_AAC, 44100, 2, false), 48000.0);
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_HE_AAC, 48000, 6, true), 126000.0);
    // Parametric stereo has a default for the pair as a whole, below the 48000 of plain high
    // efficiency.
    EXPECT_DOUBLE_EQ(host::defaultBitRate(NUBOENC_HE_AAC_V2, 44100, 2, false), 32000.0);
}

TEST(HostRates, Texts) {
    EXPECT_EQ(host::formatKbps(128000), "128");
    // A decimal appears only when the rate is not a whole number of kbit/s.
    EXPECT_EQ(host::formatKbps(529200), "529.2");
    const host::RateRange lc = host::rateRange(NUBOENC_LOW, 44100, 2);
    // The text quotes totals, not shares: the lower end is 2 x 8000 and the upper 2 x 264600
    // bit/s. The case after it covers a rate below the range and the singular "1 channel".
    EXPECT_EQ(host::rateRangeRefusal(700000, lc, 2, 44100),
              "a bit rate of 700 kbit/s is more than 2 channels at 44100 Hz can carry; the valid "
              "range there is 16 to 529.2 kbit/s");
    EXPECT_EQ(host::rateRangeRefusal(4000, host::rateRange(NUBOENC_LOW, 8000, 1), 1, 8000),
              "a bit rate of 4 kbit/s is less than 1 channel at 8000 Hz can carry; the valid "
              "range there is 8 to 48 kbit/s");
    EXPECT_EQ(host::mpeg2Refusal(NUBOENC_LTP), "the LTP profile exists only in MPEG-4");
    EXPECT_EQ(host::mpeg2Refusal(NUBOENC_HE_AAC_V2), "the HE v2 profile exists only in MPEG-4");
    // An empty text means there is no objection to MPEG-2, so callers can test the string itself.
    EXPECT_EQ(host::mpeg2Refusal(NUBOENC_MAIN), "");
    EXPECT_EQ(host::profileRefusal(NUBOENC_HE_AAC, 2, 8000),
              "the HE profile takes 22050, 24000, 32000, 44100 or 48000 Hz with at most 8 "
              "channels, not 2 at 8000 Hz");
    // The low-complexity profile does take two channels at 8000 Hz, so no rule of the profile
    // explains a refusal and the general text is returned.
    EXPECT_EQ(host::profileRefusal(NUBOENC_LOW, 2, 8000), host::kConfigurationRefused);
    EXPECT_EQ(host::openRefusal(99, 44100),
              "the encoder cannot be opened for 99 channels at 44100 Hz");
}

TEST(HostRates, LibraryTakesAndTheAutomaticProfile) {
    EXPECT_TRUE(host::libraryTakes(NUBOENC_HE_AAC, 44100, 2, 48000));
    EXPECT_FALSE(host::libraryTakes(NUBOENC_HE_AAC, 16000, 2, 48000));
    // Parametric stereo needs two input channels, so mono is refused although 44100 Hz is a rate
    // the profile takes.
    EXPECT_FALSE(host::libraryTakes(NUBOENC_HE_AAC_V2, 44100, 1, 24000));
    EXPECT_TRUE(host::libraryTakes(NUBOENC_HE_AAC_V2, 22050, 2, 32000));
    // At a fixed sample rate and channel count the choice follows the total bit rate: the lower it
    // is, the more the profile relies on high-efficiency tools.
    EXPECT_EQ(host::automaticProfile(24000, 44100, 2), static_cast<unsigned>(NUBOENC_HE_AAC_V2));
    EXPECT_EQ(host::automaticProfile(64000, 44100, 2), static_cast<unsigned>(NUBOENC_HE_AAC));
    EXPECT_EQ(host::automaticProfile(128000, 44100, 2), static_cast<unsigned>(NUBOENC_LOW));
    // HE is not coded at 16 kHz.
    EXPECT_EQ(host::automaticProfile(24000, 16000, 1), static_cast<unsigned>(NUBOENC_LOW));
}

TEST(HostProfiles, EveryProfileByNickAndObjectType) {
    ASSERT_EQ(host::kProfileCount, 5u);
    EXPECT_EQ(host::kProfiles[0].objectType, static_cast<unsigned>(NUBOENC_LOW));
    // Comparing addresses shows that the lookup returns the table's own entry, not a copy. It
    // would also fail if two entries shared an object type, since one of them could not be found.
    for (const host::Profile &p : host::kProfiles) EXPECT_EQ(host::profileOf(p.objectType), &p);
    EXPECT_EQ(std::string(host::profileOf(NUBOENC_HE_AAC_V2)->nick), "hev2");
    // An object type that is not in the table gives a null pointer, which callers must check
    // before use.
    EXPECT_EQ(host::profileOf(NUBOENC_SSR), nullptr);
}

// The input each profile is said to take is what the library takes: every
// listed rate at the channel counts' ends, and no AAC rate or count beyond.
TEST(HostProfiles, InputIsWhatTheLibraryTakes) {
    for (const host::Profile &p : host::kProfiles) {
        const host::ProfileInput in = host::profileInput(p.objectType);
        SCOPED_TRACE(p.nick);
        ASSERT_GT(in.rateCount, 0);
        for (const uint32_t rate : host::kStandardRates) {
            const bool listed =
                std::find(in.rates, in.rates + in.rateCount, rate) != in.rates + in.rateCount;
            // Profiles that take more than 8 channels are tried at 8 at most.
            const int lowest = in.lowestChannels, highest = std::min(in.highestChannels, 8);
            // The bit rate grows with the channel count, 16000 for each channel. That share lies
            // within the rate range, so a refusal here comes from the sample rate or the channel
            // count and not from the bit rate.
            EXPECT_EQ(host::libraryTakes(p.objectType, rate, lowest, 16000.0 * lowest), listed)
                << rate << " Hz";
            // An unlisted rate has just been shown to be refused, so the checks of the channel
            // counts would say nothing more there.
            if (!listed) continue;
            EXPECT_TRUE(host::libraryTakes(p.objectType, rate, highest, 16000.0 * highest));
            // Only a profile with a lower limit above one has a smaller count to try; otherwise
            // this would ask for zero channels.
            if (lowest > 1) {
                EXPECT_FALSE(host::libraryTakes(p.objectType, rate, lowest - 1, 16000.0));
            }
            // A profile listed with 48 channels gets no check beyond its limit. High efficiency,
            // with a limit of 8, is tried at 9 channels and 144000 bit/s.
            if (in.highestChannels < 48) {
                EXPECT_FALSE(host::libraryTakes(p.objectType, rate, in.highestChannels + 1,
                                                16000.0 * (in.highestChannels + 1)));
            }
        }
    }
    EXPECT_EQ(host::profileInput(NUBOENC_HE_AAC).highestChannels, 8);
    EXPECT_EQ(host::profileInput(NUBOENC_HE_AAC_V2).lowestChannels, 2);
}

TEST(HostEncoder, RefusedRateClosesTheInstance) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(44100, 2));
    host::EncoderSettings s = stereo(NUBOENC_LOW, 700000);
    // 700000 is above the 529200 that two channels can carry at 44100 Hz, and without a clamp rule
    // in the settings the rate is refused.
    EXPECT_EQ(encoder.configure(s), host::Refusal::RateRange);
    EXPECT_FALSE(encoder.isOpen());
    // The setup stays readable after the instance is closed, so a host can still quote the valid
    // range in its message.
    EXPECT_DOUBLE_EQ(encoder.setup().range.highestTotal, 2.0 * MaxBitrate(44100));
}

TEST(HostEncoder, ClampedRateIsCodedAtTheNearestOneTaken) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(44100, 2));
    host::EncoderSettings s = stereo(NUBOENC_HE_AAC, 1000000);
    // Clamping has to be asked for; the test above shows that the default rules refuse such a
    // rate.
    s.rateRules = {host::Rounding::Down, host::OutOfRange::Clamp};
    ASSERT_EQ(encoder.configure(s), host::Refusal::None);
    EXPECT_TRUE(encoder.setup().clamped);
    // The asked rate is the share before clamping, 1000000 / 2. The steering rate and the
    // configuration hold the share after it, which is the limit at the core's 22050 Hz.
    EXPECT_EQ(encoder.setup().askedBitRate, 500000u);
    EXPECT_EQ(encoder.setup().steeringBitRate, MaxBitrate(22050));
    EXPECT_EQ(nuboEncGetCurrentConfiguration(encoder.handle())->bitRate, MaxBitrate(22050));
}

TEST(HostEncoder, QualityModeCodesAVariableRate) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(44100, 2));
    host::EncoderSettings s = stereo(NUBOENC_LOW, 0);
    s.quality = 150;
    ASSERT_EQ(encoder.configure(s), host::Refusal::None);
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(encoder.handle());
    // A bit rate of zero in the configuration goes with quality mode: the quantiser quality steers
    // the coding and no target rate is set.
    EXPECT_EQ(cfg->bitRate, 0u);
    EXPECT_EQ(cfg->quantQuality, 150u);
    EXPECT_EQ(encoder.setup().requestedBitRate, 0u);
    EXPECT_EQ(encoder.setup().quality, 150u);
}

TEST(HostEncoder, SettingsReachTheConfiguration) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(48000, 2));
    host::EncoderSettings s = stereo(NUBOENC_MAIN, 96000);
    // The Main profile is one that MPEG-2 allows, so this combination is accepted.
    s.mpegVersion = NUBOENC_MPEG2;
    s.midSide = false;
    s.tns = true;
    s.blockControl = NUBOENC_BLOCKS_SHORT;
    s.bandwidth = 12000;
    s.inputFormat = NUBOENC_INPUT_16BIT;
    s.adts = true;
    s.channelMap = {1, 0};
    ASSERT_EQ(encoder.configure(s), host::Refusal::None);
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(encoder.handle());
    EXPECT_EQ(cfg->objectType, static_cast<uint32_t>(NUBOENC_MAIN));
    EXPECT_EQ(cfg->mpegVersion, static_cast<uint32_t>(NUBOENC_MPEG2));
    EXPECT_EQ(cfg->allowMidSide, 0u);
    EXPECT_EQ(cfg->useTns, 1u);
    EXPECT_EQ(cfg->blockControl, static_cast<uint32_t>(NUBOENC_BLOCKS_SHORT));
    EXPECT_EQ(cfg->bandWidth, 12000u);
    EXPECT_EQ(cfg->inputFormat, static_cast<uint32_t>(NUBOENC_INPUT_16BIT));
    EXPECT_EQ(cfg->outputFormat, static_cast<uint32_t>(NUBOENC_OUTPUT_ADTS));
    // The settings name no engine, so this checks the default one.
    EXPECT_EQ(cfg->psyModelIndex, static_cast<uint32_t>(host::kEnginePerceptual));
    EXPECT_EQ(cfg->channelMap[0], 1u);
    EXPECT_EQ(cfg->channelMap[1], 0u);
    // The configuration holds the share of one channel, 96000 / 2, while the setup on the next
    // line keeps the total as requested.
    EXPECT_EQ(cfg->bitRate, 48000u);
    EXPECT_EQ(encoder.setup().requestedBitRate, 96000u);
    // MPEG-2 streams have no decoder configuration.
    EXPECT_TRUE(encoder.decoderSpecificInfo().empty());
}

TEST(HostEncoder, ClassicEngineKeepsSteeringAtTheAskedRateAndSaysSo) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(44100, 2));
    host::EncoderSettings s = stereo(NUBOENC_LOW, 32000);
    s.engine = host::kEngineClassic;
    ASSERT_EQ(encoder.configure(s), host::Refusal::None);
    const host::EncoderSetup &setup = encoder.setup();
    // The configuration moved the rate into its bandwidth table's range;
    // the steering reads the asked one back from the record.
    EXPECT_GT(setup.derivedBitRate, setup.steeringBitRate + 1000);
    // 32000 over two channels. The derived rate is the one that moved, by more than 1000.
    EXPECT_EQ(setup.steeringBitRate, 16000u);
    EXPECT_EQ(nuboEncGetCurrentConfiguration(encoder.handle())->bitRate, 16000u);
    const std::string warning = host::classicRateWarning(s, setup, 2, 44100);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The figure after "about" is left open.
    EXPECT_EQ(warning.rfind("the classic engine cannot code 32 kbit/s at 44100 Hz; it aims at "
                            "about ",
                            0),
              0u)
        << warning;
    // The perceptual engine keeps the rate: no warning.
    host::Encoder perceptual;
    ASSERT_TRUE(perceptual.open(44100, 2));
    // The same settings with only the engine changed, on a fresh instance, so the engine alone
    // accounts for the missing warning.
    s.engine = host::kEnginePerceptual;
    ASSERT_EQ(perceptual.configure(s), host::Refusal::None);
    EXPECT_EQ(host::classicRateWarning(s, perceptual.setup(), 2, 44100), "");
}

TEST(HostEncoder, RefusedProfileClosesTheInstance) {
    host::Encoder encoder;
    ASSERT_TRUE(encoder.open(8000, 2));
    // Opening succeeds because the profile is not known until the settings arrive; the refusal at
    // 8000 Hz comes from configuring.
    EXPECT_EQ(encoder.configure(stereo(NUBOENC_HE_AAC, 16000)), host::Refusal::Configuration);
    EXPECT_FALSE(encoder.isOpen());
    EXPECT_FALSE(encoder.open(44100, 0));
}

// The 3-bit id of a fill element in an AAC raw data block.
constexpr unsigned kFill = 6;

// The first element id (after fill elements) of the first frame of a 2.1
// stream (FL FR LFE),
// coded with the plan's element flags or without them.
unsigned firstElement(bool withFlags) {
    host::Encoder encoder;
    // The function returns a value, and the ASSERT macros can be used only in functions returning
    // void, hence EXPECT here.
    EXPECT_TRUE(encoder.open(48000, 3));
    host::EncoderSettings s;
    s.channelMap = {0, 1, 2};
    s.useLfe = true;
    s.bitRate = 96000;
    if (withFlags) s.elementFlags = NUBOENC_ELEMENTS_NO_CENTRE | NUBOENC_ELEMENTS_LFE_LAST;
    EXPECT_EQ(encoder.configure(s), host::Refusal::None);
    std::vector<float> pcm(3 * NUBOENC_FRAME_LENGTH, 0.0f);
    std::vector<unsigned char> out(encoder.outputBytes());
    // The first calls may return no bytes while the encoder takes in input, so silence is fed
    // until a frame comes out, for at most 8 calls.
    for (int call = 0; call < 8; ++call) {
        const int n = encoder.encode(pcm.data(), NUBOENC_FRAME_LENGTH, out.data(), out.size());
        if (n <= 0) continue;
        // Past the fill elements that may open a frame.
        BitReader bits(out.data(), static_cast<size_t>(n));
        // The id is read from the very first bit, which relies on the default output being raw
        // blocks without an ADTS header.
        unsigned id = bits.read(3);
        // The overrun check ends the loop if the data runs out inside a fill element.
        while (id == kFill && !bits.overrun()) {
            uint32_t count = bits.read(4);
            // 15 is an escape: a further byte extends the count, less one. With an extra byte of 4
            // the payload is 15 + 4 - 1 = 18 bytes.
            if (count == 15) count += bits.read(8) - 1;
            for (uint32_t i = 0; i < count; ++i) bits.read(8);
            id = bits.read(3);
        }
        return id;
    }
    // No 3-bit id can be 99, so a run without any frame fails both comparisons in the test that
    // uses this.
    return 99;
}

// The decoder configuration an instance announces: the library's for a
// standard channel configuration, the plan's program config element
// otherwise, high efficiency included.
TEST(HostEncoder, DecoderConfigurationDescribesThePlan) {
    // The braces give both list entries the type unsigned, which the deduced initializer list
    // needs. Of the channel counts, 4 is the quad layout with channel configuration 0, so it takes
    // the program config branch; 2 and 6 take the library's.
    for (const unsigned objectType : {unsigned{NUBOENC_LOW}, unsigned{NUBOENC_HE_AAC}})
        for (const int channels : {2, 4, 6}) {
            host::ElementPlan plan;
            std::string error;
            ASSERT_TRUE(host::planElements(host::defaultWavLayout(channels), plan, error));
            host::Encoder encoder;
            ASSERT_TRUE(encoder.open(48000, channels));
            host::EncoderSettings s = stereo(objectType, 32000.0 * channels);
            // The plan's map replaces the two-entry one from the helper, which would not cover 4
            // or 6 channels. Map, LFE and element flags must come from the same plan, or the
            // configuration would describe another element order.
            s.channelMap = plan.channelMap;
            s.useLfe = plan.useLfe;
            s.elementFlags = plan.elementFlags;
            ASSERT_EQ(encoder.configure(s), host::Refusal::None);
            const std::vector<uint8_t> expected =
                plan.channelConfiguration != 0
                    ? encoder.decoderSpecificInfo()
                    : host::buildAudioSpecificConfig(objectType, 48000, plan);
            // Without this, two empty results would compare equal and the test would pass without
            // checking anything.
            EXPECT_FALSE(expected.empty());
            EXPECT_EQ(encoder.decoderConfiguration(plan), expected)
                << objectType << ", " << channels << " channels";
        }
}

TEST(HostEncoder, ElementFlagsAreAppliedOnlyWhenGiven) {
    constexpr unsigned kSingle = 0, kPair = 1;
    // With the flags, FL and FR open the frame as a pair. Without them the first channel is coded
    // alone, in the place of a centre.
    EXPECT_EQ(firstElement(true), kPair);
    EXPECT_EQ(firstElement(false), kSingle);
}

} // namespace
