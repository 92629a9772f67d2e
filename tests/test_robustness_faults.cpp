// Faults that the fuzz target (tests/fuzz) found, each shown by the smallest
// sequence of host calls that reaches it; once mended they guard against a
// return.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

// An instance that opens must produce a stream a decoder can play. Above 34
// channels a layout of one single element and pairs needs more than 16 pairs,
// and pair tags 16, 17, ... written into the 4-bit element_instance_tag
// repeat (and a program configuration holds at most 15 elements per
// position): FFmpeg refused every frame. Counts that no layout can carry may
// be refused at open; what opens must decode. 34 channels is the largest
// count that the plain layout carries.
class ManyChannels : public ::testing::TestWithParam<std::tuple<uint32_t, uint32_t>> {};

TEST_P(ManyChannels, OpenedStreamDecodes) {
    const uint32_t channels = std::get<0>(GetParam());
    const uint32_t useLfe = std::get<1>(GetParam());
    uint32_t samples = 0, bytes = 0;
    nuboEncHandle probe = nuboEncOpen(48000, channels, &samples, &bytes);
    if (probe == nullptr) GTEST_SKIP() << "refused at open";
    nuboEncClose(probe);

    testenc::Settings s;
    s.sampleRate = 48000;
    s.channels = channels;
    s.objectType = NUBOENC_LOW;
    s.useLfe = useLfe;
    s.outputFormat = NUBOENC_OUTPUT_ADTS;
    std::vector<std::vector<double>> per;
    for (uint32_t c = 0; c < channels; c++)
        per.push_back(testsig::sine(4096, 200 + 37 * c, 48000, 3000));
    const testenc::Encoded enc = testenc::encodeChannels(s, per);
    ASSERT_EQ(enc.contractError, "");
    const refdec::Decoded d = testenc::decode(s, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size()));
    // (FFmpeg outputs at most 8 channels of a program configuration with
    // this many elements, so the decoded channel count is not compared.)
}

INSTANTIATE_TEST_SUITE_P(Layouts, ManyChannels,
                         ::testing::Combine(::testing::Values(34u, 35u, 41u, 48u, 64u),
                                            ::testing::Values(0u, 1u)),
                         [](const auto &info) {
                             return std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "_lfe" : "_nolfe");
                         });

// MaxBitrate computes 6 x rate in floating point and converts it to 32 bits
// unsigned; above 715827882 Hz the product does not fit, and the conversion
// was undefined (UBSan stopped there; on x86 the result wrapped, to 2 at
// 715827883 Hz). nuboEncOpen accepts every rate from 2 Hz, and
// nuboEncSetConfiguration then refused a plain 64 kbit/s per channel.
TEST(LargeSampleRate, MaxBitrateDoesNotWrap) {
    uint32_t previous = MaxBitrate(715827882u);
    for (uint32_t rate : {715827883u, 1000000000u, 4294967295u}) {
        const uint32_t max = MaxBitrate(rate);
        EXPECT_GE(max, previous) << rate << " Hz";
        previous = max;
    }
}

TEST(LargeSampleRate, OrdinaryBitRateIsTaken) {
    uint32_t samples = 0, bytes = 0;
    nuboEncHandle h = nuboEncOpen(715827883u, 1, &samples, &bytes);
    ASSERT_NE(h, nullptr);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->bitRate = 64000;
    cfg->bandWidth = 0;
    EXPECT_EQ(nuboEncSetConfiguration(h, cfg), 1);
    nuboEncClose(h);
}

// nuboEncEncode reads objectType from the record on every call, but the
// TNS order limits were set only by TnsInit, which nuboEncSetConfiguration
// runs after its format and object type checks. When the object type in force
// at coding time was not the one TnsInit last saw, Main's long-window limit
// (20 below 32000 Hz) was applied to a Low Complexity or LTP stream, whose
// limit is 12, and the decoder refused the frame ("TNS filter order 13 is
// greater than maximum 12"). Two ways there: the record written directly, as
// the interface allows; or a refused configuration that keeps its object type.
struct StaleTnsCase {
    const char *name;
    uint32_t objectType; // what the stream is coded as
    bool throughRefusal;
};

std::ostream &operator<<(std::ostream &out, const StaleTnsCase &c) {
    return out << c.name;
}

class StaleTnsLimits : public ::testing::TestWithParam<StaleTnsCase> {};

TEST_P(StaleTnsLimits, FramesDecode) {
    const StaleTnsCase c = GetParam();
    testenc::Settings s;
    s.sampleRate = 8000;
    s.channels = 1;
    s.objectType = NUBOENC_MAIN;
    s.useTns = 1;
    s.inputFormat = NUBOENC_INPUT_16BIT;
    s.outputFormat = NUBOENC_OUTPUT_ADTS;
    s.afterConfiguration = [&c](nuboEncHandle h, EncoderConfig *cfg) {
        if (c.throughRefusal) {
            cfg->objectType = c.objectType;
            cfg->inputFormat = 2; // refused, after the object type was taken
            EXPECT_EQ(nuboEncSetConfiguration(h, cfg), 0);
            cfg->inputFormat = NUBOENC_INPUT_16BIT; // the host mends its record
        } else {
            cfg->objectType = c.objectType;
        }
    };
    // A full-scale square wave: its spectrum needs a long TNS filter.
    const std::vector<double> input = testsig::square(8 * 1024, 130, 8000, 32767);
    const testenc::Encoded enc = testenc::encode(s, input);
    ASSERT_EQ(enc.contractError, "");
    ASSERT_EQ(enc.frames.size(), 9u);
    const refdec::Decoded d = testenc::decode(s, enc);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, 9);
}

INSTANTIATE_TEST_SUITE_P(ObjectTypeChanges, StaleTnsLimits,
                         ::testing::Values(StaleTnsCase{"main_throughout", NUBOENC_MAIN,
                                                        false}, // the control
                                           StaleTnsCase{"main_written_to_lc", NUBOENC_LOW, false},
                                           StaleTnsCase{"main_written_to_ltp", NUBOENC_LTP, false},
                                           StaleTnsCase{"main_refused_to_ltp", NUBOENC_LTP, true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
