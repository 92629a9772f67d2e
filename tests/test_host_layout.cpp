// The host layer's layout planning and decoder configuration: the element
// order both hosts hand the library, and the AudioSpecificConfig and
// program config element that describe it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/adts_framing.h"
#include "host/channel_layout.h"
#include "host/decoder_configuration.h"
#include "nuboenc.h"
#include "support/bit_reader.h"

namespace {

using host::ElementPlan;
using host::Speaker;
using S = host::Speaker;

ElementPlan plan(const std::vector<Speaker> &layout) {
    ElementPlan p;
    std::string error;
    EXPECT_TRUE(host::planElements(layout, p, error)) << error;
    return p;
}

std::string refusal(const std::vector<Speaker> &layout) {
    ElementPlan p;
    std::string error;
    EXPECT_FALSE(host::planElements(layout, p, error));
    return error;
}

TEST(HostLayout, MonoAndStereoKeepTheLeftSpeakerFirst) {
    const ElementPlan mono = plan({S::FrontCenter});
    EXPECT_EQ(mono.channelMap, (std::vector<uint32_t>{0}));
    EXPECT_EQ(mono.channelConfiguration, 1);
    EXPECT_EQ(mono.description, "mono");

    const ElementPlan swapped = plan({S::FrontRight, S::FrontLeft});
    EXPECT_EQ(swapped.channelMap, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(swapped.channelConfiguration, 2);
    EXPECT_EQ(swapped.ffmpegMask, 0x3u);
    EXPECT_EQ(plan({S::FrontLeft, S::FrontRight}).channelMap, (std::vector<uint32_t>{0, 1}));
}

TEST(HostLayout, WavFivePointOneIsConfigurationSix) {
    const ElementPlan p = plan(host::defaultWavLayout(6)); // FL FR FC LFE BL BR
    EXPECT_EQ(p.channelMap, (std::vector<uint32_t>{2, 0, 1, 4, 5, 3}));
    EXPECT_EQ(p.channelConfiguration, 6);
    EXPECT_TRUE(p.useLfe);
    EXPECT_EQ(p.elementFlags, static_cast<uint32_t>(NUBOENC_ELEMENTS_LFE_LAST));
    EXPECT_EQ(p.ffmpegMask, 0x3Fu);
    EXPECT_EQ(p.description, "5.1 (C, L R, Lb Rb, LFE)");
}

TEST(HostLayout, StandardConfigurationsThreeToFive) {
    EXPECT_EQ(plan({S::FrontLeft, S::FrontRight, S::FrontCenter}).channelConfiguration, 3);
    const ElementPlan four = plan({S::FrontLeft, S::FrontRight, S::FrontCenter, S::BackCenter});
    EXPECT_EQ(four.channelConfiguration, 4);
    EXPECT_EQ(four.channelMap, (std::vector<uint32_t>{2, 0, 1, 3}));
    EXPECT_EQ(plan(host::defaultWavLayout(5)).channelConfiguration, 5);
    // Without a centre, the pairs come first and no standard configuration
    // describes them.
    const ElementPlan quad = plan(host::defaultWavLayout(4));
    EXPECT_EQ(quad.channelConfiguration, 0);
    EXPECT_EQ(quad.elementFlags, static_cast<uint32_t>(NUBOENC_ELEMENTS_NO_CENTRE));
}

TEST(HostLayout, TwoPointOneNeedsAProgramConfigElement) {
    const ElementPlan p = plan({S::FrontLeft, S::FrontRight, S::Lfe});
    EXPECT_EQ(p.channelMap, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(p.channelConfiguration, 0);
    EXPECT_EQ(p.elementFlags,
              static_cast<uint32_t>(NUBOENC_ELEMENTS_NO_CENTRE | NUBOENC_ELEMENTS_LFE_LAST));
    ASSERT_EQ(p.front.size(), 1u);
    EXPECT_TRUE(p.front[0].isPair);
    EXPECT_EQ(p.lfeTags, (std::vector<int>{0}));
    EXPECT_EQ(p.description, "3 channels (L R, LFE)");
}

TEST(HostLayout, SevenPointOneListsItsPairsByPosition) {
    // FL FR FC LFE BL BR SL SR: centre, then L R, Ls Rs, Lb Rb, then the LFE.
    const ElementPlan p = plan(host::defaultWavLayout(8));
    EXPECT_EQ(p.channelMap, (std::vector<uint32_t>{2, 0, 1, 6, 7, 4, 5, 3}));
    EXPECT_EQ(p.channelConfiguration, 0);
    ASSERT_EQ(p.front.size(), 2u); // the centre, then the front pair
    EXPECT_FALSE(p.front[0].isPair);
    EXPECT_TRUE(p.front[1].isPair);
    ASSERT_EQ(p.side.size(), 1u);
    EXPECT_EQ(p.side[0].tag, 1);
    ASSERT_EQ(p.back.size(), 1u);
    EXPECT_EQ(p.back[0].tag, 2);
    EXPECT_EQ(p.description, "8 channels (C, L R, Ls Rs, Lb Rb, LFE)");
}

TEST(HostLayout, RefusesWhatElementsCannotCarry) {
    EXPECT_EQ(refusal({S::FrontLeft, S::FrontLeft}), "channel layout names FL twice");
    EXPECT_EQ(refusal({S::FrontLeft, S::FrontRight, S::FrontCenter, S::BackLeft}),
              "channel layout FL FR FC BL has BL without its partner");
    EXPECT_NE(refusal({S::FrontLeft, S::FrontRight, S::TopCenter}).find("TC left over"),
              std::string::npos);
    EXPECT_NE(refusal({}).find("nothing but LFE or back centre left over"), std::string::npos);
}

TEST(HostLayout, VorbisOrderPlansLikeWavOrder) {
    const ElementPlan vorbis = plan(host::vorbisLayout(6)); // FL FC FR BL BR LFE
    EXPECT_EQ(vorbis.channelMap, (std::vector<uint32_t>{1, 0, 2, 3, 4, 5}));
    EXPECT_EQ(vorbis.channelConfiguration, 6);
}

TEST(HostDecoderConfiguration, StandardConfigurationMatchesTheLibrarys) {
    for (const uint32_t rate : {48000u, 44100u, 22050u, 8000u})
        for (const int channels : {1, 2, 6}) {
            uint32_t samples = 0, bytes = 0;
            nuboEncHandle h = nuboEncOpen(rate, static_cast<uint32_t>(channels), &samples, &bytes);
            ASSERT_NE(h, nullptr);
            EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
            cfg->objectType = NUBOENC_LOW;
            cfg->mpegVersion = NUBOENC_MPEG4;
            ASSERT_EQ(nuboEncSetConfiguration(h, cfg), 1);
            unsigned char *buffer = nullptr;
            uint32_t size = 0;
            ASSERT_EQ(nuboEncGetDecoderSpecificInfo(h, &buffer, &size), 0);
            const std::vector<uint8_t> library(buffer, buffer + size);
            std::free(buffer);
            nuboEncClose(h);
            EXPECT_EQ(host::buildAudioSpecificConfig(NUBOENC_LOW, rate,
                                                     plan(host::defaultWavLayout(channels))),
                      library)
                << channels << " channels at " << rate << " Hz";
        }
}

TEST(HostDecoderConfiguration, ProgramConfigElementDescribesTheElements) {
    const ElementPlan p = plan({S::FrontLeft, S::FrontRight, S::Lfe});
    const std::vector<uint8_t> asc = host::buildAudioSpecificConfig(NUBOENC_LOW, 48000, p);
    BitReader bits(asc.data(), asc.size());
    EXPECT_EQ(bits.read(5), 2u); // object type
    EXPECT_EQ(bits.read(4), 3u); // 48000 Hz
    EXPECT_EQ(bits.read(4), 0u); // channel configuration: see the PCE
    EXPECT_EQ(bits.read(3), 0u); // 1024-sample frames, no core coder, no extension
    EXPECT_EQ(bits.read(4), 0u); // element instance tag
    EXPECT_EQ(bits.read(2), 1u); // profile: LC
    EXPECT_EQ(bits.read(4), 3u); // sampling frequency index
    EXPECT_EQ(bits.read(4), 1u); // front elements
    EXPECT_EQ(bits.read(4), 0u); // side
    EXPECT_EQ(bits.read(4), 0u); // back
    EXPECT_EQ(bits.read(2), 1u); // LFE
    EXPECT_EQ(bits.read(3), 0u); // associated data
    EXPECT_EQ(bits.read(4), 0u); // coupling
    EXPECT_EQ(bits.read(3), 0u); // no mixdowns
    EXPECT_EQ(bits.read(1), 1u); // the front element is a pair
    EXPECT_EQ(bits.read(4), 0u); // with tag 0
    EXPECT_EQ(bits.read(4), 0u); // the LFE's tag
    while (bits.position() % 8) EXPECT_EQ(bits.read(1), 0u);
    EXPECT_EQ(bits.read(8), 0u); // no comment
    EXPECT_EQ(bits.bitsLeft(), 0u);

    // The ADTS form opens with the element id of a PCE and the same fields.
    const std::vector<uint8_t> pce = host::buildAdtsProgramConfig(NUBOENC_LOW, 48000, p);
    BitReader adts(pce.data(), pce.size());
    EXPECT_EQ(adts.read(3), 5u);
    EXPECT_EQ(adts.read(4), 0u);
    EXPECT_EQ(adts.read(2), 1u);
    EXPECT_EQ(adts.read(4), 3u);
    // 46 bits of fields, aligned, then the empty comment.
    EXPECT_EQ(pce.size(), 7u);
}

// The library's decoder configuration of an instance of `objectType` for a
// layout, with the plan's element order.
std::vector<uint8_t> libraryConfiguration(unsigned objectType, uint32_t rate,
                                          const ElementPlan &p) {
    uint32_t samples = 0, bytes = 0;
    const auto channels = static_cast<uint32_t>(p.channelMap.size());
    nuboEncHandle h = nuboEncOpen(rate, channels, &samples, &bytes);
    EXPECT_NE(h, nullptr);
    if (!h) return {};
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->useLfe = p.useLfe;
    cfg->bitRate = 24000;
    EXPECT_EQ(nuboEncSetConfiguration(h, cfg), 1);
    EXPECT_EQ(nuboEncSetChannelElements(h, p.elementFlags), 1);
    unsigned char *buffer = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(nuboEncGetDecoderSpecificInfo(h, &buffer, &size), 0);
    std::vector<uint8_t> library(buffer, buffer + size);
    std::free(buffer);
    nuboEncClose(h);
    return library;
}

TEST(HostDecoderConfiguration, HighEfficiencyMatchesTheLibrarysWhereItKnowsTheSpeakers) {
    for (const uint32_t rate : {48000u, 44100u, 22050u})
        for (const int channels : {1, 2, 6}) {
            const ElementPlan p = plan(host::defaultWavLayout(channels));
            EXPECT_EQ(host::buildAudioSpecificConfig(NUBOENC_HE_AAC, rate, p),
                      libraryConfiguration(NUBOENC_HE_AAC, rate, p))
                << channels << " channels at " << rate << " Hz";
        }
    // Quad: the same fields and elements, but the second pair is placed at
    // the back, where its speakers are (the library, which knows only the
    // element order, puts it at the sides).
    const ElementPlan quad = plan(host::defaultWavLayout(4));
    const std::vector<uint8_t> asc = host::buildAudioSpecificConfig(NUBOENC_HE_AAC, 44100, quad);
    const std::vector<uint8_t> library = libraryConfiguration(NUBOENC_HE_AAC, 44100, quad);
    ASSERT_EQ(asc.size(), library.size());
    BitReader bits(asc.data(), asc.size()), theirs(library.data(), library.size());
    // Object type, core rate (22050), configuration 0, output rate, core
    // object type, the core's three flags; the PCE's tag, profile and rate.
    const std::vector<std::pair<int, uint32_t>> lead = {{5, 5}, {4, 7}, {4, 0}, {4, 4}, {5, 2},
                                                        {3, 0}, {4, 0}, {2, 1}, {4, 7}};
    for (const auto &field : lead) {
        EXPECT_EQ(bits.read(field.first), field.second);
        EXPECT_EQ(theirs.read(field.first), field.second);
    }
    EXPECT_EQ(bits.read(4), 1u);   // front: the L R pair
    EXPECT_EQ(bits.read(4), 0u);   // side: none
    EXPECT_EQ(bits.read(4), 1u);   // back: the Lb Rb pair
    EXPECT_EQ(theirs.read(4), 1u); // the library: front
    EXPECT_EQ(theirs.read(4), 1u); // and the second pair at the sides
    EXPECT_EQ(theirs.read(4), 0u);
}

// The ADTS frames a host builds around raw data blocks: a header of
// configuration 0 counting the whole frame, the program config element, the
// block untouched.
TEST(HostAdtsFraming, HeaderAndProgramConfigLeadTheBlock) {
    const ElementPlan quad = plan(host::defaultWavLayout(4));
    const host::AdtsFraming framing = host::adtsFraming(NUBOENC_LTP, 44100, quad);
    EXPECT_EQ(framing.leading, host::buildAdtsProgramConfig(NUBOENC_LTP, 44100, quad));
    const std::vector<uint8_t> block = {0x12, 0x34, 0x56};
    std::vector<uint8_t> frame(framing.prefixBytes() + block.size());
    std::copy(block.begin(), block.end(), frame.begin() + framing.prefixBytes());
    ASSERT_TRUE(host::writeAdtsPrefix(framing, block.size(), frame.data()));
    BitReader bits(frame.data(), frame.size());
    EXPECT_EQ(bits.read(12), 0xFFFu); // syncword
    EXPECT_EQ(bits.read(1), 0u);      // MPEG-4
    EXPECT_EQ(bits.read(2), 0u);      // layer
    EXPECT_EQ(bits.read(1), 1u);      // no CRC
    EXPECT_EQ(bits.read(2), 3u);      // profile: LTP - 1
    EXPECT_EQ(bits.read(4), 4u);      // 44100 Hz
    EXPECT_EQ(bits.read(1), 0u);      // private bit
    EXPECT_EQ(bits.read(3), 0u);      // channel configuration: see the PCE
    EXPECT_EQ(bits.read(4), 0u);      // original, home, two copyright bits
    EXPECT_EQ(bits.read(13), frame.size());
    EXPECT_EQ(bits.read(11), 0x7FFu); // variable rate
    EXPECT_EQ(bits.read(2), 0u);      // one raw data block
    EXPECT_TRUE(std::equal(framing.leading.begin(), framing.leading.end(),
                           frame.begin() + host::kAdtsHeaderBytes));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), frame.begin() + framing.prefixBytes()));
    // A frame past what the header's length counts is not written.
    std::vector<uint8_t> longFrame(host::kAdtsLongestFrame + 1, 0xAA);
    const size_t longest = host::kAdtsLongestFrame - framing.prefixBytes();
    EXPECT_TRUE(host::writeAdtsPrefix(framing, longest, longFrame.data()));
    longFrame[0] = 0xAA;
    EXPECT_FALSE(host::writeAdtsPrefix(framing, longest + 1, longFrame.data()));
    EXPECT_EQ(longFrame[0], 0xAA);
}

TEST(HostDecoderConfiguration, SamplingFrequencyIndexOfStandardRatesOnly) {
    EXPECT_EQ(host::samplingFrequencyIndex(96000), 0);
    EXPECT_EQ(host::samplingFrequencyIndex(44100), 4);
    EXPECT_EQ(host::samplingFrequencyIndex(8000), 11);
    EXPECT_THROW(host::samplingFrequencyIndex(44000), std::runtime_error);
}

} // namespace
