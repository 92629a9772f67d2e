// Any input level, from digital near-silence to float input far above full
// scale, NaN and infinity included, gives frames within every bound that a
// decoder decodes without error.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

// Each value selects one signal recipe in makeChannel. hostileCases pairs it with the encoder
// settings under which that signal is hardest to code.
enum class Hostile {
    LoudNoise,
    FloatOverload,
    FloatHuge,
    FullScaleSquare,
    NearSilence,
    NanAndInfinity,
    ClickBursts,
    FaintNyquist
};

// The cases below are brace-initialised by position, so the order of the fields matters. A field
// inserted in the middle would shift later values into the wrong settings. Trailing fields left
// out of the braces keep their defaults here.
struct HostileCase {
    std::string name;
    Hostile kind;
    uint32_t objectType;
    uint32_t outputFormat;
    uint32_t quality;
    uint32_t channels;
    // The FullScaleSquare cases set 3; all other kinds run with 4.
    uint32_t inputFormat = 4;
    uint32_t bandWidth = 0;
    uint32_t psyModelIndex = 0;
    uint32_t bitRate = 0; // per channel
    uint32_t blockControl = 0;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase. Without it a failure would show the parameter as raw bytes instead of its name.
void PrintTo(const HostileCase &c, std::ostream *os) {
    *os << c.name;
}

// Returns one channel of length samples. Levels are written relative to the 16-bit full scale of
// 32768, also for float input. The seed varies the noise, the click signs and the square's
// frequency; NanAndInfinity and FaintNyquist ignore it, so their channels are identical.
std::vector<double> makeChannel(Hostile kind, int length, uint32_t seed) {
    switch (kind) {
    case Hostile::LoudNoise:
        return testsig::noise(length, 32767, seed);
    case Hostile::FloatOverload: {
        // +40 dB over full scale: noise and a tone at 100 times full scale.
        auto v = testsig::noise(length, 32768.0 * 100, seed);
        auto t = testsig::sine(length, 1000, 44100, 32768.0 * 100);
        // Averaging instead of adding keeps the mix at the level of its two parts.
        for (int i = 0; i < length; i++) v[i] = 0.5 * (v[i] + t[i]);
        return v;
    }
    case Hostile::FloatHuge: {
        // Far beyond any real level; the encoder limits what it takes.
        auto v = testsig::square(length, 300, 44100, 1e30);
        auto n = testsig::noise(length, 1e25, seed);
        // Both amplitudes fit in a 32-bit float, whose maximum is about 3.4e38, but the square of
        // 1e30 does not. The noise is 1e-5 of the wave, still above float rounding, so it survives
        // a conversion to float.
        for (int i = 0; i < length; i++) v[i] += n[i];
        return v;
    }
    case Hostile::FullScaleSquare:
        // The amplitude is 8388608, or 2^23. With the seeds 7 and 8 of a stereo case the channels
        // run at 107 and 108 Hz, so they drift apart.
        return testsig::square(length, 100 + seed, 44100, 32768.0 * 256);
    case Hostile::NearSilence: {
        // -120 dBFS.
        auto v = testsig::sine(length, 440, 44100, 32768.0 * 1e-6);
        auto n = testsig::noise(length, 32768.0 * 1e-6, seed);
        for (int i = 0; i < length; i++) v[i] += n[i];
        return v;
    }
    case Hostile::NanAndInfinity: {
        auto v = testsig::sine(length, 440, 44100, 20000);
        const double special[] = {std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
        // Isolated bad samples: NaN at 0, +infinity at 97, -infinity at 194, NaN again at 291. As
        // 97 does not divide 1024, they fall at different positions in successive blocks.
        for (int i = 0; i < length; i += 97) v[i] = special[(i / 97) % 3];
        // A solid run of 4000 bad samples, which covers the 1024-sample blocks from 5120 to 8191
        // completely, so these blocks hold no finite value at all.
        for (int i = 5000; i < 9000 && i < length; i++) v[i] = special[i % 3];
        return v;
    }
    case Hostile::ClickBursts: {
        // Alternating blocks of silence and full-scale clicks.
        std::vector<double> v(length, 0.0);
        testsig::Noise n(seed);
        // Odd blocks carry four clicks of eight samples, the first at 1024 to 1031, the next at
        // 1280 to 1287. The sign is drawn anew for each sample.
        for (int i = 0; i < length; i++)
            if ((i / 1024) % 2 == 1 && i % 256 < 8) v[i] = n.next() > 0 ? 32767 : -32768;
        return v;
    }
    case Hostile::FaintNyquist: {
        // The smallest full swing, at the Nyquist frequency: above the
        // bandwidth, so every frame codes nothing.
        std::vector<double> v(length);
        for (int i = 0; i < length; i++) v[i] = i % 2 ? 1.0 : -1.0;
        return v;
    }
    }
    // Every enumerator returns above; this only gives a value outside the enum a defined result.
    return {};
}

class HostileInput : public ::testing::TestWithParam<HostileCase> {};

// Encodes one case, checks the frame sizes, then decodes the stream and checks the error count,
// the frame count and the output samples.
TEST_P(HostileInput, FramesStayValid) {
    const HostileCase &c = GetParam();
    testenc::Settings s;
    s.sampleRate = 44100;
    s.channels = c.channels;
    s.objectType = c.objectType;
    s.outputFormat = c.outputFormat;
    s.quality = c.quality;
    s.inputFormat = c.inputFormat;
    s.bandWidth = c.bandWidth;
    s.psyModelIndex = c.psyModelIndex;
    s.bitRate = c.bitRate;
    s.blockControl = c.blockControl;
    s.useTns = 1;
    // Sixteen blocks of 1024 samples, enough to hold the run of bad samples that ends at 8999.
    const int length = 16 * 1024;
    std::vector<std::vector<double>> channels;
    for (uint32_t k = 0; k < c.channels; k++)
        channels.push_back(makeChannel(c.kind, length, 7 + k));
    const auto enc = testenc::encode(s, testsig::interleave(channels));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    size_t largest = 0;
    for (const auto &f : enc.frames) {
        largest = std::max(largest, f.size());
        // 768 bytes are 6144 bits, the AAC limit per channel and frame. A stereo frame may thus
        // take 1536 bytes.
        EXPECT_LE(f.size(), 768u * c.channels);
        if (c.outputFormat == 1) {
            // The ADTS length field has 13 bits. This bound is the tighter one from 11 channels
            // up: 16 channels would otherwise be allowed 12288 bytes.
            EXPECT_LE(f.size(), 8191u);
        }
    }
    const auto d = testenc::decode(s, enc);
    // The measured sizes are printed for information; only the checks around this line decide the
    // result.
    std::printf("[ measure  ] %-36s largest frame %zu bytes, decoder errors %d\n", c.name.c_str(),
                largest, d.errors);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    // Catches frames that the decoder drops without reporting an error.
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size()));
    // Bad input must not come through as NaN or infinity. ASSERT leaves the test at the first such
    // sample, where EXPECT could report thousands.
    for (const auto &ch : d.pcm)
        for (float v : ch) ASSERT_TRUE(std::isfinite(v));
}

// Builds the parameter list: 53 cases first, a perceptual copy of each, then 12 at 64 kbit/s and 8
// at the highest rate, 126 in all. Names must stay unique and use only letters, digits and
// underscores, since they become test names.
std::vector<HostileCase> hostileCases() {
    std::vector<HostileCase> out;
    const struct {
        const char *name;
        Hostile kind;
    } kinds[] = {
        {"loud_noise", Hostile::LoudNoise},        {"float_overload", Hostile::FloatOverload},
        {"float_huge", Hostile::FloatHuge},        {"near_silence", Hostile::NearSilence},
        {"nan_infinity", Hostile::NanAndInfinity}, {"click_bursts", Hostile::ClickBursts}};
    for (const auto &k : kinds)
        for (uint32_t objectType : {1u, 2u, 4u})
            for (uint32_t format : {1u, 0u}) {
                const uint32_t quality = k.kind == Hostile::LoudNoise ? 500 : 100;
                out.push_back({std::string(k.name) + "_ot" + std::to_string(objectType) +
                                   (format ? "_adts" : "_raw"),
                               k.kind, objectType, format, quality, 2});
            }
    // Full-band loud noise at the highest quality: frames that would exceed
    // the per-channel bound, and with many channels the ADTS length field.
    for (uint32_t objectType : {1u, 2u, 4u}) {
        // The last values are ADTS, quality 500, two channels, input format 4 and a bandwidth of
        // 22050 Hz, half the sample rate.
        out.push_back({"loud_fullband_ot" + std::to_string(objectType), Hostile::LoudNoise,
                       objectType, 1, 500, 2, 4, 22050});
        out.push_back({"full_scale_int32_ot" + std::to_string(objectType), Hostile::FullScaleSquare,
                       objectType, 1, 500, 2, 3, 22050});
    }
    out.push_back({"loud_fullband_16ch_adts", Hostile::LoudNoise, 2, 1, 500, 16, 4, 22050});
    out.push_back({"loud_fullband_16ch_raw", Hostile::LoudNoise, 2, 0, 500, 16, 4, 22050});

    // Frames with nothing to code, in short blocks, for single channels
    // (mono, and the centre of 5.1) and pairs.
    for (uint32_t objectType : {1u, 2u, 4u})
        for (uint32_t channels : {1u, 2u, 6u}) {
            HostileCase c{"faint_nyquist_short_ot" + std::to_string(objectType) + "_" +
                              std::to_string(channels) + "ch",
                          Hostile::FaintNyquist,
                          objectType,
                          1,
                          100,
                          channels};
            // Set by name because the fields before it keep their defaults.
            c.blockControl = 2;
            out.push_back(c);
        }

    // The same under the perceptual engine, in VBR and at a rate; and at the
    // highest rate, where its frames are largest.
    const size_t classic = out.size();
    // The count is taken before the loop because the loop appends to the same vector; testing
    // out.size() here would never end.
    for (size_t i = 0; i < classic; i++) {
        // A copy, not a reference: push_back may move the vector's storage.
        HostileCase c = out[i];
        c.name = "perceptual_" + c.name;
        c.psyModelIndex = 1;
        out.push_back(c);
    }
    for (const auto &k : kinds)
        for (uint32_t format : {1u, 0u}) {
            HostileCase c{std::string("perceptual_") + k.name + "_64k" +
                              (format ? "_adts" : "_raw"),
                          k.kind,
                          2,
                          format,
                          100,
                          2};
            c.psyModelIndex = 1;
            // Per channel, so these stereo cases ask for 128 kbit/s in total.
            c.bitRate = 64000;
            out.push_back(c);
        }
    for (uint32_t channels : {2u, 16u})
        for (uint32_t format : {1u, 0u}) {
            for (Hostile kind : {Hostile::LoudNoise, Hostile::FullScaleSquare}) {
                HostileCase c{"perceptual_" +
                                  std::string(kind == Hostile::LoudNoise ? "loud_fullband"
                                                                         : "full_scale_int32") +
                                  "_max_rate_" + std::to_string(channels) + "ch" +
                                  (format ? "_adts" : "_raw"),
                              kind,
                              4,
                              format,
                              100,
                              channels,
                              kind == Hostile::LoudNoise ? 4u : 3u,
                              22050};
                c.psyModelIndex = 1;
                // With 6 x rate this is 264600 bit/s per channel, or 768 bytes per 1024-sample
                // frame, so the target itself sits at the size bound checked above.
                c.bitRate = MaxBitrate(44100);
                out.push_back(c);
            }
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Levels, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             // Gives full names such as
                             // Levels/HostileInput.FramesStayValid/loud_noise_ot1_adts, which a
                             // test filter can select.
                             return info.param.name;
                         });

} // namespace

namespace {

// A host buffer smaller than the frames the quality asks for: every frame is
// coded again, more coarsely, until it fits, and the stream stays decodable.
TEST(FrameBounds, HostBufferLimitsEveryFrame) {
    const auto noise = testsig::interleave(
        {testsig::noise(20 * 1024, 30000, 1), testsig::noise(20 * 1024, 30000, 2)});
    // All three sizes lie below the 1536 bytes that two channels may use, so the buffer is the
    // limit that binds.
    for (uint32_t bufferSize : {200u, 400u, 900u}) {
        SCOPED_TRACE(bufferSize);
        testenc::Settings s;
        s.quality = 500;
        s.bandWidth = 22050;
        s.outputBytes = bufferSize; // the driver notes any frame larger
        const testenc::Encoded enc = testenc::encode(s, noise);
        ASSERT_EQ(enc.contractError, "");
        // Twenty blocks of input give 21 frames, one more than the blocks fed; a frame that could
        // not be made to fit must not go missing.
        ASSERT_EQ(enc.frames.size(), 21u);
        for (const auto &f : enc.frames) ASSERT_LE(f.size(), bufferSize);
        const auto d = testenc::decode(s, enc);
        EXPECT_EQ(d.errors, 0) << d.firstError;
        EXPECT_EQ(d.frames, 21);
    }
}

} // namespace
