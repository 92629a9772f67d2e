// The command's LOAS (.loas) and LATM (.latm) outputs: read back by the
// tests' own reader (the StreamMuxConfig where --loas-config-every or the
// half-second default puts it, carrying the library's configuration) and
// played by FFmpeg's loas demuxer and LATM decoder at the exact length and
// aligned to the input (plain LATM behind the tests' own LOAS headers);
// --format over the extension and for standard output; what LOAS cannot
// carry refused without leaving a file.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "nuboenc.h"
#include "support/cli_media.h"
#include "support/cli_process.h"
#include "support/decoder_config.h"
#include "support/latm_reader.h"
#include "support/signals.h"

using namespace clitest;

namespace {

// The iterator constructor converts char to uint8_t one by one, so a byte held as a negative char
// keeps its bits: -1 becomes 255. The parsers in latmread need the unsigned form.
std::vector<uint8_t> bytesOf(const std::string &data) {
    return std::vector<uint8_t>(data.begin(), data.end());
}

// The configuration the library gives a stream of these settings.
std::vector<uint8_t> libraryConfig(uint32_t objectType, uint32_t rate, int channels) {
    // Only object type, rate and channel count shape the expected configuration. The bit rate or
    // MPEG version in a case's arguments is not applied here, so the comparison also shows that
    // those options leave the configuration unchanged.
    nuboEncHandle h = nuboEncOpen(rate, static_cast<uint32_t>(channels), nullptr, nullptr);
    if (!h) return {};
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->outputFormat = NUBOENC_OUTPUT_RAW;
    std::vector<uint8_t> config;
    // The configuration has to be fetched while the handle is open and after the settings are
    // accepted. If they are rejected the result stays empty, as it does when opening fails, and
    // the caller asserts that it is not empty before comparing.
    if (nuboEncSetConfiguration(h, cfg) == 1) config = ascread::fetch(h);
    nuboEncClose(h);
    return config;
}

// Both high-efficiency types share one frame length and one delay, so the playback test picks its
// constants by this alone.
bool highEfficiency(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

// The rate is that of the input and also the one the decoder must report, in high efficiency too,
// where the core runs at half of it. Likewise channels is 2 for HE-AAC v2, although its core codes
// one.
struct LatmCase {
    const char *name;
    std::vector<std::string> args;
    const char *output;
    uint32_t objectType;
    int channels;
    int rate;
    int interval; // frames from one StreamMuxConfig to the next
    int profile;  // FF_PROFILE_AAC_*
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LatmCase. Failures then show the case's name.
void PrintTo(const LatmCase &c, std::ostream *os) {
    *os << c.name;
}

class CliLatm : public testing::TestWithParam<LatmCase> {};

// Channel 0 sweeps, channel 1 holds a tone of 1010 Hz.
TEST_P(CliLatm, PlaysAlignedWithTheConfigurationWhereAsked) {
    REQUIRE_CLI();
    const LatmCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = p.rate;
    // The odd 555 samples keep the input from ending on a frame boundary: at 44100 Hz the length
    // is 88755, which is 86 frames of 1024 and 691 samples more.
    const int length = p.rate * 2 + 555;
    const std::vector<double> sweep = clitest::sweep(length, p.rate, 200.0, 5000.0);
    std::vector<std::vector<double>> in{sweep};
    if (p.channels == 2) in.push_back(tones({1010.0}, length, p.rate)[0]);
    writeFixture(dir / "in.wav", fixture, in);
    std::vector<std::string> args{"-Q", dir / "in.wav", "-o", dir / p.output};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<uint8_t> data = bytesOf(readFile(dir / p.output));
    // The case's name decides which reader is used. A case that writes plain LATM must have "Latm"
    // in its name, spelled with that capital, and a LOAS case must not.
    const bool loas = std::string(p.name).find("Latm") == std::string::npos;
    const latmread::Stream read = loas ? latmread::readLoas(data) : latmread::readLatm(data);
    ASSERT_EQ(read.error, "");
    const bool he = highEfficiency(p.objectType);
    const int frameSamples = he ? NUBOENC_HE_FRAME_LENGTH : NUBOENC_FRAME_LENGTH;
    const int delay = he ? NUBOENC_HE_DELAY : NUBOENC_DELAY;
    // Rounded up, since the last input sample comes out only after the delay and a partly filled
    // frame still counts. If the sum were one sample over a multiple of the frame length, it would
    // take one frame more.
    const size_t frames = static_cast<size_t>((length + delay + frameSamples - 1) / frameSamples);
    ASSERT_EQ(read.elements.size(), frames);
    const std::vector<uint8_t> config = libraryConfig(p.objectType, p.rate, p.channels);
    ASSERT_FALSE(config.empty());
    for (size_t i = 0; i < frames; ++i) {
        const latmread::Element &e = read.elements[i];
        // Frames are counted over the whole stream, so with -j the interval may not restart at a
        // join. Frame 0 has the configuration for whatever interval, which lets a decoder start
        // there. The interval must not be 0, as it is a divisor.
        EXPECT_EQ(e.hasConfig, i % p.interval == 0) << "frame " << i;
        EXPECT_EQ(e.useSameStreamMux, e.hasConfig ? 0 : 1) << "frame " << i;
        // The other elements reuse the last configuration sent, so they have none of their own to
        // compare.
        if (!e.hasConfig) continue;
        EXPECT_EQ(e.config.audio.bytes, config) << "frame " << i;
        EXPECT_EQ(e.config.latmBufferFullness, 0xFF);
    }

    // Plain LATM has no sync word or length in front of its elements, which FFmpeg's loas demuxer
    // needs. The elements already read are therefore given LOAS headers and played from a second
    // file.
    const std::vector<uint8_t> wrapped = latmread::wrapInLoas(read.elements);
    if (!loas) writeFile(dir / "wrapped.loas", std::string(wrapped.begin(), wrapped.end()));
    const Media m = probe(loas ? dir / p.output : dir / "wrapped.loas");
    ASSERT_TRUE(m.opened) << m.error;
    EXPECT_EQ(m.formatName, "loas");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.profile, p.profile);
    EXPECT_EQ(m.sampleRate, p.rate);
    // This stops the test on a mismatch because the checks below index pcm by channel.
    ASSERT_EQ(m.channels, p.channels);
    // Neither format has an edit list to trim by, so the decoder returns whole frames with the
    // delay still at the front. That is why the lag expected below is the delay and not 0.
    EXPECT_EQ(m.pcm[0].size(), frames * static_cast<size_t>(frameSamples));
    double corr = 0;
    // The sweep changes frequency all the time, so a stretch of it matches at one lag only,
    // whereas a steady tone would match again every period. The search reaches 400 samples to
    // either side of the expected delay.
    EXPECT_EQ(bestLag(sweep, p.rate / 2, 8000, m.pcm[0], delay - 400, delay + 400, &corr), delay);
    EXPECT_GT(corr, 0.9);
    if (p.channels == 2) {
        // The second channel is checked by frequency and not by waveform, as HE-AAC v2 rebuilds
        // the pair from one coded channel and stereo parameters. A tone unlike the sweep also
        // reveals swapped or duplicated channels.
        EXPECT_NEAR(dominantFrequency(m.pcm[1], p.rate, p.rate / 2 + delay, 8192), 1010.0, 3.0);
    }
}

// Default intervals are the whole frames in half a second, rounded down. At 44100 Hz, 22050 / 1024
// = 21.5 gives 21, and at 32000 Hz 15.6 gives 15. High-efficiency frames span 2048 samples, so
// 44100 Hz gives 10 and 48000 Hz gives 11. Cases with --loas-config-every expect the number
// passed.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliLatm,
    testing::Values(
        LatmCase{"lcStereoLoas", {}, "o.loas", NUBOENC_LOW, 2, 44100, 21, FF_PROFILE_AAC_LOW},
        LatmCase{"lcMonoLoasEveryFrame",
                 {"--loas-config-every", "1"},
                 "o.loas",
                 NUBOENC_LOW,
                 1,
                 48000,
                 1,
                 FF_PROFILE_AAC_LOW},
        LatmCase{"heStereoLoas",
                 {"--profile", "he", "-b", "48"},
                 "o.loas",
                 NUBOENC_HE_AAC,
                 2,
                 44100,
                 10,
                 FF_PROFILE_AAC_HE},
        LatmCase{"heV2LoasEveryFourth",
                 {"--profile", "hev2", "-b", "24", "--loas-config-every", "4"},
                 "o.loas",
                 NUBOENC_HE_AAC_V2,
                 2,
                 48000,
                 4,
                 FF_PROFILE_AAC_HE_V2},
        LatmCase{"mpeg2Loas",
                 {"--mpeg-version", "2", "-b", "96"},
                 "o.loas",
                 NUBOENC_LOW,
                 2,
                 32000,
                 15,
                 FF_PROFILE_AAC_LOW},
        LatmCase{
            "segmentsLoas", {"-j", "3"}, "o.loas", NUBOENC_LOW, 2, 44100, 21, FF_PROFILE_AAC_LOW},
        LatmCase{"byFormatLoas",
                 {"--format", "loas"},
                 "o.bin",
                 NUBOENC_LOW,
                 2,
                 44100,
                 21,
                 FF_PROFILE_AAC_LOW},
        LatmCase{"lcStereoLatm", {}, "o.latm", NUBOENC_LOW, 2, 44100, 21, FF_PROFILE_AAC_LOW},
        LatmCase{"heV2Latm",
                 {"--profile", "hev2", "-b", "24"},
                 "o.latm",
                 NUBOENC_HE_AAC_V2,
                 2,
                 48000,
                 11,
                 FF_PROFILE_AAC_HE_V2}),
    [](const testing::TestParamInfo<LatmCase> &info) { return std::string(info.param.name); });

// --format chooses for standard output what the extension chooses for a
// file, and the names nuboenc gives outputs follow it.
TEST(CliLatmOutputs, StandardOutputAndNamesFollowTheFormat) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, 30000, 44100));
    // This file, whose format comes from its extension, is the reference for the piped output and
    // for the file placed in a directory below.
    ASSERT_EQ(run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.loas"}).status, 0);
    const RunResult piped = run(kCli, {"-Q", "--format", "loas", dir / "in.wav", "-o", "-"});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, readFile(dir / "o.loas"));
    // No -o is given, so the output name must come from the input's, with the extension that
    // --format implies: in.wav becomes in.latm.
    const RunResult named = run(kCli, {"-Q", "--format", "latm", "in.wav"}, dir.path());
    ASSERT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(latmread::readLatm(bytesOf(readFile(dir / "in.latm"))).error, "");
    ASSERT_EQ(::mkdir((dir / "out").c_str(), 0755), 0);
    const RunResult placed =
        run(kCli, {"-Q", "--format", "loas", "in.wav", "-o", "out/"}, dir.path());
    ASSERT_EQ(placed.status, 0) << placed.err;
    EXPECT_EQ(readFile(dir / "out/in.loas"), readFile(dir / "o.loas"));
    // Elsewhere the interval is noted and ignored.
    const RunResult ignored =
        run(kCli, {dir / "in.wav", "-o", dir / "o.aac", "--loas-config-every", "3"});
    // The unused option earns a message but not a failure. This run leaves out -Q, unlike the
    // others here, because it looks for that message.
    EXPECT_EQ(ignored.status, 0) << ignored.err;
    EXPECT_NE(ignored.err.find("--loas-config-every applies to LOAS and LATM output only"),
              std::string::npos)
        << ignored.err;
}

TEST(CliLatmOutputs, UsageErrors) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0}, 8000, 44100));
    // Each message is searched for within the error output, so a fragment is enough where the full
    // wording does not matter.
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"--format", "mp4", "-o", "-"},
         "nuboenc: -o -: MP4 is written to a file that can be sought in, not to standard output"},
        {{"--format", "mp4", "-o", "/dev/null"}, "not to a device or FIFO"},
        {{"--format", "ogg"},
         "nuboenc: --format ogg: not a format nuboenc writes; choose adts, loas, latm or mp4"},
        {{"--loas-config-every", "0"}, "--loas-config-every"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"-Q", dir / "in.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(kCli, args, "", "");
        // Usage errors exit with 2, whereas a stream refused for its frame size, in the next test,
        // exits with 1.
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // One check after the loop covers every case: a rejected command line must not have created an
    // output here, not even an empty one.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.wav"});
}

// Eleven channels of noise at the highest rate make frames of more than
// 8191 bytes: LOAS refuses the stream and leaves no file, LATM carries it.
TEST(CliLatmOutputs, FramesLongerThanLoasHolds) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
    fixture.rate = 48000;
    fixture.channelMap = {SF_CHANNEL_MAP_LEFT,
                          SF_CHANNEL_MAP_RIGHT,
                          SF_CHANNEL_MAP_CENTER,
                          SF_CHANNEL_MAP_LFE,
                          SF_CHANNEL_MAP_REAR_LEFT,
                          SF_CHANNEL_MAP_REAR_RIGHT,
                          SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
                          SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
                          SF_CHANNEL_MAP_REAR_CENTER,
                          SF_CHANNEL_MAP_SIDE_LEFT,
                          SF_CHANNEL_MAP_SIDE_RIGHT};
    std::vector<std::vector<double>> noise;
    // Each channel gets its own seed, so no two are alike. Noise is costly to code, which helps
    // the frames to reach the size that the bit rate allows.
    for (uint32_t c = 0; c < 11; ++c) noise.push_back(testsig::noise(24000, 0.6, c + 1));
    writeFixture(dir / "in.wav", fixture, noise);
    // At 48000 Hz there are 46.875 frames a second, so 3168 kbit/s averages 67584 bits, or 8448
    // bytes, a frame. That exceeds 8191, the largest value of LOAS's 13-bit length field. It is
    // 6144 bits for each of the 11 channels, so a lower rate could bring the frames under the
    // limit.
    const RunResult refused = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.loas", "-b", "3168"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("more than the 8191 bytes a LOAS frame holds"), std::string::npos)
        << refused.err;
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"in.wav"});
    const RunResult carried = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.latm", "-b", "3168"});
    ASSERT_EQ(carried.status, 0) << carried.err;
    const latmread::Stream read = latmread::readLatm(bytesOf(readFile(dir / "o.latm")));
    ASSERT_EQ(read.error, "");
    size_t longest = 0;
    for (const latmread::Element &e : read.elements) longest = std::max(longest, e.bytes.size());
    EXPECT_GT(longest, 8191u);
    // The length check above does not end the test when it fails, so this guards the access to the
    // first element.
    ASSERT_FALSE(read.elements.empty());
    // Configuration 0 means that no predefined layout applies and a program config element
    // describes the channels.
    EXPECT_EQ(read.elements[0].config.audio.channelConfiguration, 0);
    // A program config element: C, L R, Lc Rc, Ls Rs, Lb Rb and Cs, then
    // the LFE.
    const latmread::AudioConfig &audio = read.elements[0].config.audio;
    // These are elements, not channels: two single ones (C and Cs) and four pairs make 6 elements
    // for 10 channels, and the LFE is the eleventh. Taking the sum leaves open which group each
    // element is placed in.
    EXPECT_EQ(audio.front + audio.side + audio.back, 6);
    EXPECT_EQ(audio.lfe, 1);
}

} // namespace
