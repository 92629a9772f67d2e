// End-to-end tests of the nuboenc command: fixtures written with libsndfile,
// encoded by the built command, and checked with FFmpeg's demuxers and its
// native AAC decoder.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
}

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4file.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "support/cli_media.h"
#include "support/cli_process.h"
#include "support/frame_start.h"
#include "support/mp4_boxes.h"
#include "support/signals.h"

using namespace clitest;

namespace {

// FFmpeg reads the whole QuickTime and MP4 family with one demuxer, whose name is this
// comma-joined list. The tests compare it whole, so it has to match character for character.
const std::string kMp4Demuxer = "mov,mp4,m4a,3gp,3g2,mj2";

// Root mean square over the window from first, count samples long. The loop stops at the end of x
// but the division is by count, so a window reaching past the end reads as if silence followed.
// count must not be zero.
double rms(const std::vector<float> &x, size_t first, size_t count) {
    double sum = 0;
    // The float sample is widened before it is squared, so the sum is formed in double and
    // thousands of small squares lose nothing that matters.
    for (size_t i = first; i < first + count && i < x.size(); i++) sum += double(x[i]) * x[i];
    return std::sqrt(sum / double(count));
}

// Index of a speaker (AV_CH_* bit) in a decoded native-order layout. AAC's
// standard configurations have one surround pair, which the decoder calls
// back left/right: side channels are looked for there when the layout has
// no side pair.
int channelIndex(uint64_t mask, uint64_t speaker) {
    // The swap is made only when the mask lacks the side bit. A 7.1 layout that has both pairs
    // therefore keeps side and back channels apart, while 5.1 with side speakers is looked up at
    // the back pair.
    if (!(mask & speaker) && speaker == AV_CH_SIDE_LEFT) speaker = AV_CH_BACK_LEFT;
    if (!(mask & speaker) && speaker == AV_CH_SIDE_RIGHT) speaker = AV_CH_BACK_RIGHT;
    // -1 marks a speaker the decoder does not give. expectTones turns it into a failure that names
    // the input channel, before it is used as an index.
    if (!(mask & speaker)) return -1;
    // In native order the channels follow the mask's bits from the lowest up, so the index is the
    // number of set bits below the speaker's own. For 5.1 the LFE is bit 3: speaker - 1 is 7,
    // three lower bits are set, and the LFE is decoded channel 3.
    return __builtin_popcountll(mask & (speaker - 1));
}

// Each decoded channel carries its tone at about its level (0.3 full scale
// sine: rms 0.212), judged away from the edges.
void expectTones(const Media &m, const std::vector<double> &frequencies,
                 const std::vector<int> &decodedIndex, double rate) {
    // A failed ASSERT leaves only this helper, and the calling test goes on with its next
    // statement. The two lists run in parallel: entry c of decodedIndex says where input channel c
    // came out.
    ASSERT_EQ(frequencies.size(), decodedIndex.size());
    for (size_t c = 0; c < frequencies.size(); c++) {
        const int d = decodedIndex[c];
        ASSERT_GE(d, 0) << "input channel " << c << " has no decoded channel";
        ASSERT_LT(size_t(d), m.pcm.size());
        const auto &x = m.pcm[size_t(d)];
        // The window measured below ends at 2048 + 8192 = 10240, so a channel longer than 12000
        // samples holds all of it and is still clear of its end.
        ASSERT_GT(x.size(), 12000u);
        const size_t first = 2048, length = 8192;
        // The bounds 20 and 4000 enclose the tones handed to this function, which run from 60 Hz
        // in the LFE to 1700 Hz in the 7.1 case.
        const double f = dominantFrequency(x, rate, first, length, 20.0, 4000.0);
        // The tolerance is 1 %, but at least 3 Hz, which takes over below 300 Hz. 440 Hz may be
        // off by 4.4 Hz and the LFE's 60 Hz by 3 Hz; channels that changed places miss by far
        // more, since a test's tones are mostly 200 Hz or further apart.
        EXPECT_NEAR(f, frequencies[c], std::max(3.0, frequencies[c] * 0.01))
            << "input channel " << c << " -> decoded channel " << d;
        // A sine of amplitude 0.3 has an rms of 0.3 / sqrt(2) = 0.212. The limits 0.148 and 0.276
        // are about 3.1 dB below and 2.3 dB above it, so a channel that is halved, doubled or
        // mixed with another at full level fails, while coding loss passes.
        const double level = rms(x, first, length);
        EXPECT_GT(level, 0.212 * 0.7) << "channel " << c;
        EXPECT_LT(level, 0.212 * 1.3) << "channel " << c;
    }
}

// ---------------------------------------------------------------------------
// Input formats: each is encoded to M4A with exact length and channel order.

struct FormatCase {
    // Becomes the last part of the test's name. gtest takes only letters, digits and underscores
    // there, and each name once within a suite.
    const char *name;
    const char *extension;
    // libsndfile's container constant combined with its sample format, handed to writeFixture as
    // it is.
    int format;
    bool lossy; // lossy inputs keep their tones but not their length exactly
};

// gtest finds this overload through the argument's namespace and prints the name in its messages.
// Without it a failing case would be shown as the raw bytes of the struct. The other case types
// have one for the same purpose.
void PrintTo(const FormatCase &c, std::ostream *os) {
    *os << c.name;
}

// Holds no state of its own; it only ties the case type to the suite, and each instance reads its
// case with GetParam.
class InputFormats : public testing::TestWithParam<FormatCase> {};

TEST_P(InputFormats, EncodeToM4aWithExactLengthAndChannelOrder) {
    REQUIRE_CLI();
    const FormatCase &p = GetParam();
    TempDir dir;
    // 44400 samples are 43 frames of 1024 and 368 samples more, so the last frame is partly
    // padding and a length rounded to frames would show.
    const int length = 44100 + 300; // not a whole number of frames
    // A different tone in each channel makes a swap visible: expectTones looks for 440 Hz in
    // decoded channel 0 and 1010 Hz in channel 1.
    const std::vector<double> freqs{440.0, 1010.0};
    FixtureDescription fixture;
    fixture.format = p.format;
    const std::string input = dir / (std::string("in.") + p.extension);
    writeFixture(input, fixture, tones(freqs, length, 44100));

    // No output is named, so the file is expected beside the input with the extension replaced,
    // in.m4a. With -Q a successful run must write nothing at all to standard error, which the
    // check after the status holds it to.
    const RunResult r = run(kCli, {"-Q", input});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Media m = probe(dir / "in.m4a");
    ASSERT_TRUE(m.opened) << m.error;
    EXPECT_EQ(m.formatName, kMp4Demuxer);
    EXPECT_EQ(m.codecName, "aac");
    EXPECT_EQ(m.profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(m.sampleRate, 44100);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.decodeErrors, 0);
    if (!p.lossy) {
        EXPECT_EQ(m.streamDuration, length);
    } else {
        // Two frames of slack for a lossy input, whose own codec may add or drop samples at the
        // ends before the encoder sees them.
        EXPECT_NEAR(double(m.streamDuration), length, 2048);
    }
    ASSERT_EQ(m.pcm.size(), 2u);
    // The edit list removes the delay; the end may keep the rest of the
    // last frame, which the container's duration marks as padding.
    if (!p.lossy) {
        // For 44400 input samples this allows 44400 to 45423 decoded ones: nothing is missing, and
        // less than one frame of padding follows.
        EXPECT_GE(m.pcm[0].size(), size_t(length));
        EXPECT_LT(m.pcm[0].size(), size_t(length) + 1024);
    }
    expectTones(m, freqs, {0, 1}, 44100);
}

// Only the Vorbis case sets the lossy flag, so the exact duration and sample count are required of
// all the others. A new format needs a name that is unique here and an extension that suits its
// container, because the input file is named with it.
INSTANTIATE_TEST_SUITE_P(
    Cli, InputFormats,
    testing::Values(FormatCase{"wav16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, false},
                    FormatCase{"wav24", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, false},
                    FormatCase{"wav32", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, false},
                    FormatCase{"wavfloat", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, false},
                    FormatCase{"wavex24", "wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, false},
                    FormatCase{"rf64", "rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
                    FormatCase{"w64", "w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, false},
                    FormatCase{"aiff", "aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, false},
                    FormatCase{"aifcfloat", "aifc", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, false},
                    FormatCase{"caf", "caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
                    FormatCase{"flac16", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
                    FormatCase{"flac24", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, false},
                    FormatCase{"vorbis", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true}),
    [](const testing::TestParamInfo<FormatCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Timing: MP4 starts exactly on the input's first sample; ADTS, which cannot
// signal the delay, starts one frame late.

TEST(CliTiming, Mp4IsAlignedAndAdtsIsOneFrameLate) {
    REQUIRE_CLI();
    TempDir dir;
    const int length = 50000;
    // The frequency of a sweep moves all the time, so a stretch of it fits the decoded signal at
    // one shift. A steady tone would fit again after every period and could hide a wrong delay.
    const std::vector<double> x = sweep(length, 44100, 100.0, 6000.0);
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "sweep.wav", fixture, {x});

    // Two runs on one input. The first takes the default output, sweep.m4a; in the second the
    // extension given with -o selects ADTS.
    ASSERT_EQ(run(kCli, {"-Q", dir / "sweep.wav"}).status, 0);
    ASSERT_EQ(run(kCli, {"-Q", dir / "sweep.wav", "-o", dir / "sweep.aac"}).status, 0);

    const Media mp4 = probe(dir / "sweep.m4a");
    ASSERT_EQ(mp4.channels, 1);
    EXPECT_EQ(mp4.streamDuration, length);
    // A stretch from the middle of the sweep, which matches at one lag only.
    double corr = 0;
    // The search from -1200 to 2300 covers both answers the test tells apart, 0 and one frame of
    // 1024, as well as an output that starts too early. The correlation bound then rules out a lag
    // that is merely the best of several bad ones.
    EXPECT_EQ(bestLag(x, 20000, 8000, mp4.pcm[0], -1200, 2300, &corr), 0);
    EXPECT_GT(corr, 0.9);

    const Media adts = probe(dir / "sweep.aac");
    EXPECT_EQ(adts.formatName, "aac");
    ASSERT_EQ(adts.channels, 1);
    // Rounds up to whole frames: (50000 + 1023) / 1024 = 49. The ADTS stream must decode to one
    // frame more, 50 * 1024 = 51200 samples, because the frame of delay stays in the output.
    const int blocks = (length + 1023) / 1024;
    EXPECT_EQ(adts.pcm[0].size(), size_t(blocks + 1) * 1024);
    EXPECT_EQ(bestLag(x, 20000, 8000, adts.pcm[0], -1200, 2300, &corr), 1024);
    EXPECT_GT(corr, 0.9);
}

// ---------------------------------------------------------------------------
// Channel layouts: the input's speakers come out at the same speakers.

struct LayoutCase {
    const char *name;
    int rate;
    // A map also switches the fixture to WAVEX, since a plain WAV header has no place for speaker
    // positions. Empty leaves the command to assume the default order for the channel count.
    std::vector<int> sfMap;         // channel map written to the file, empty for none
    // In the order of the file's channels and as long as freqs: entry c of both describes the same
    // input channel.
    std::vector<uint64_t> speakers; // AV_CH_* of each input channel
    // One tone a channel, all different within a case, so that a channel that comes out at the
    // wrong speaker is recognised. LFE channels have 60 Hz, low enough for a channel of that kind
    // to keep.
    std::vector<double> freqs;
    bool adtsToo; // also expressible in ADTS
};

void PrintTo(const LayoutCase &c, std::ostream *os) {
    *os << c.name;
}

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, SpeakersKeepTheirSignals) {
    REQUIRE_CLI();
    const LayoutCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = (p.sfMap.empty() ? SF_FORMAT_WAV : SF_FORMAT_WAVEX) | SF_FORMAT_PCM_16;
    fixture.rate = p.rate;
    fixture.channelMap = p.sfMap;
    // The length argument is the rate itself, so every case is one second long whatever its
    // sampling rate.
    writeFixture(dir / "in.wav", fixture, tones(p.freqs, p.rate, p.rate));

    // LOAS carries every layout MP4 does, in the same decoder configuration;
    // so does HE in MP4, whose configuration adds the replication's
    // signalling to the layout's.
    std::vector<std::vector<std::string>> outputs{{"out.m4a"}, {"out.loas"}};
    // An entry of outputs is the file name followed by the extra arguments that output needs. The
    // loop takes element 0 as the name and appends the rest to the command line.
    if (p.adtsToo) outputs.push_back({"out.aac"});
    // HE is tried only from three channels up. FFmpeg plays mono HE as two channels, which would
    // fail the channel count below, and stereo HE is checked among the coding options.
    if (p.freqs.size() > 2) outputs.push_back({"he.m4a", "--profile", "he"});
    for (const std::vector<std::string> &output : outputs) {
        const std::string &out = output[0];
        SCOPED_TRACE(out);
        std::vector<std::string> args{"-Q", dir / "in.wav", "-o", dir / out};
        args.insert(args.end(), output.begin() + 1, output.end());
        const RunResult r = run(kCli, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(dir / out);
        EXPECT_EQ(m.decodeErrors, 0);
        ASSERT_EQ(m.channels, int(p.freqs.size()));
        // None of these layouts may be resampled, and an HE file has to report the full output
        // rate, not the half rate at which its core is coded.
        EXPECT_EQ(m.sampleRate, p.rate);
        // Maps each input channel to its place in the decoded layout through the mask the decoder
        // reports. Mono is index 0 without a look at the mask, as there is only one place it can
        // be.
        std::vector<int> index;
        for (uint64_t s : p.speakers)
            index.push_back(p.speakers.size() == 1 ? 0 : channelIndex(m.channelMask, s));
        expectTones(m, p.freqs, index, p.rate);
    }
}

// The wav51side case relies on the fallback in channelIndex: its surround pair is written as side
// speakers and looked up at the back pair if the decoder reports no side channels. In surround71
// both pairs are present, so rear and side must stay distinct.
INSTANTIATE_TEST_SUITE_P(
    Cli, Layouts,
    testing::Values(
        LayoutCase{"mono22050", 22050, {}, {AV_CH_FRONT_CENTER}, {440.0}, true},
        LayoutCase{
            "stereo", 44100, {}, {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT}, {440.0, 1010.0}, true},
        LayoutCase{"surround30",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER},
                   {500.0, 700.0, 900.0},
                   true},
        LayoutCase{"wav51mask",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY,
                    AV_CH_BACK_LEFT, AV_CH_BACK_RIGHT},
                   {500.0, 700.0, 900.0, 60.0, 1100.0, 1300.0},
                   true},
        // Without a mask, six channels are in the default WAV order.
        LayoutCase{"wav51plain",
                   48000,
                   {},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY,
                    AV_CH_BACK_LEFT, AV_CH_BACK_RIGHT},
                   {500.0, 700.0, 900.0, 60.0, 1100.0, 1300.0},
                   true},
        // Side instead of back surround channels.
        LayoutCase{"wav51side",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY,
                    AV_CH_SIDE_LEFT, AV_CH_SIDE_RIGHT},
                   {500.0, 700.0, 900.0, 60.0, 1100.0, 1300.0},
                   true},
        // 3.1, 7.1, quad, 2.1 and 6.1 have no AAC channel configuration: a
        // program config element describes them, in the MP4 decoder
        // configuration or in every ADTS frame. Quad and 2.1 have no centre
        // element; 6.1 has a back centre and an LFE after the pairs.
        LayoutCase{
            "surround31",
            44100,
            {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE},
            {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY},
            {500.0, 700.0, 900.0, 60.0},
            true},
        LayoutCase{"surround71",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
                    SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY,
                    AV_CH_BACK_LEFT, AV_CH_BACK_RIGHT, AV_CH_SIDE_LEFT, AV_CH_SIDE_RIGHT},
                   {500.0, 700.0, 900.0, 60.0, 1100.0, 1300.0, 1530.0, 1700.0},
                   true},
        LayoutCase{"quad",
                   44100,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                    SF_CHANNEL_MAP_REAR_RIGHT},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_BACK_LEFT, AV_CH_BACK_RIGHT},
                   {500.0, 700.0, 1100.0, 1300.0},
                   true},
        LayoutCase{"surround21",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_LFE},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_LOW_FREQUENCY},
                   {500.0, 700.0, 60.0},
                   true},
        // In the file the LFE comes before the back centre; the elements
        // carry them the other way round.
        LayoutCase{"surround61",
                   48000,
                   {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                    SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_CENTER, SF_CHANNEL_MAP_SIDE_LEFT,
                    SF_CHANNEL_MAP_SIDE_RIGHT},
                   {AV_CH_FRONT_LEFT, AV_CH_FRONT_RIGHT, AV_CH_FRONT_CENTER, AV_CH_LOW_FREQUENCY,
                    AV_CH_BACK_CENTER, AV_CH_SIDE_LEFT, AV_CH_SIDE_RIGHT},
                   {500.0, 700.0, 900.0, 60.0, 1100.0, 1300.0, 1530.0},
                   true}),
    [](const testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Sampling rates without an AAC index are resampled to the nearest one.

struct RateCase {
    // The input rate also serves as the test's name, so an input rate can appear only once in the
    // list.
    int input, output;
};

void PrintTo(const RateCase &c, std::ostream *os) {
    *os << c.input << " Hz";
}

class Resampling : public testing::TestWithParam<RateCase> {};

TEST_P(Resampling, GoesToTheNearestStandardRate) {
    REQUIRE_CLI();
    const RateCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    fixture.rate = p.input;
    // The 500 extra samples keep the length from being exactly one second, so a duration derived
    // from the rate alone would not pass.
    const int length = p.input + 500;
    const std::vector<double> freqs{440.0, 1010.0};
    writeFixture(dir / "odd.wav", fixture, tones(freqs, length, p.input));

    // Run without -Q, because the note about resampling is read from standard error.
    const RunResult r = run(kCli, {dir / "odd.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resampling " + std::to_string(p.input) + " Hz to " +
                         std::to_string(p.output) + " Hz"),
              std::string::npos)
        << r.err;
    const Media m = probe(dir / "odd.m4a");
    EXPECT_EQ(m.sampleRate, p.output);
    // The duration is counted at the output rate: 44500 samples at 44000 Hz become 44500 * 44100 /
    // 44000 = 44601.1. Two samples of slack cover the rounding to a whole number.
    const double expected = double(length) * p.output / p.input;
    EXPECT_NEAR(double(m.streamDuration), expected, 2.0);
    // The tones must keep their frequency in Hz at the new rate. Had the 50000 Hz samples only
    // been labelled 48000 Hz, 1010 Hz would appear at 969.6 Hz, well outside the 10.1 Hz allowed.
    expectTones(m, freqs, {0, 1}, p.output);
}

// Nearest is meant in Hz: 37800 is 5800 away from 32000 and 6300 away from 44100, so it goes down.
// The three cases cover a small step up, a large step down, and an input above the rate it ends
// at.
INSTANTIATE_TEST_SUITE_P(Cli, Resampling,
                         testing::Values(RateCase{44000, 44100}, RateCase{37800, 32000},
                                         RateCase{50000, 48000}),
                         [](const testing::TestParamInfo<RateCase> &info) {
                             return std::to_string(info.param.input);
                         });

TEST(CliRates, NoResampleRefusesOddRates) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = 44000;
    writeFixture(dir / "odd.wav", fixture, tones({440.0}, 4400, 44000));
    const RunResult r = run(kCli, {"--no-resample", dir / "odd.wav"});
    // Status 1 stands for an input that cannot be coded as asked. Mistakes in the command line
    // itself, such as an unknown option or a malformed tag, give 2 in the tests further down.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("odd.wav: 44000 Hz is not an AAC sampling rate"), std::string::npos)
        << r.err;
    // The input is still the only file, so the refusal leaves no empty or partial output behind.
    EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"odd.wav"});
}

// ---------------------------------------------------------------------------
// Headerless PCM and standard input.

struct RawCase {
    const char *format;
    // Bytes of one sample, used to build the integer layouts. The float case writes four bytes
    // directly and does not read it.
    int bytes;
};

void PrintTo(const RawCase &c, std::ostream *os) {
    *os << c.format;
}

class RawInput : public testing::TestWithParam<RawCase> {};

TEST_P(RawInput, DecodesTheGivenLayout) {
    REQUIRE_CLI();
    const RawCase &p = GetParam();
    TempDir dir;
    const int length = 30000, rate = 32000;
    const auto channels = tones({440.0, 1010.0}, length, rate);
    std::string data;
    // Builds interleaved data: both channels of frame 0, then both of frame 1, and so on.
    for (int i = 0; i < length; i++)
        for (int c = 0; c < 2; c++) {
            const double v = channels[size_t(c)][size_t(i)];
            if (std::string(p.format) == "f32le") {
                // The float's bytes are copied as the host stores them, which is the layout f32le
                // names on a little-endian machine.
                const float f = float(v);
                data.append(reinterpret_cast<const char *>(&f), 4);
            } else {
                const int bits = p.bytes * 8;
                // Full scale is 2 to the power bits - 1, so for 16 bits 0.3 becomes 0.3 * 32768 =
                // 9830. At 32 bits the tones stay well inside int32_t, but a sample of exactly 1.0
                // would not fit.
                const int32_t s = int32_t(std::lround(v * std::ldexp(1.0, bits - 1)));
                // Low byte first. The value is made unsigned before the shift, so a negative
                // sample gives its two's complement bytes: -2 in 16 bits is written as fe ff.
                for (int b = 0; b < p.bytes; b++)
                    data.push_back(char((uint32_t(s) >> (8 * b)) & 0xff));
            }
        }
    writeFile(dir / "in.pcm", data);
    // Headerless data says nothing about itself, so rate, channel count and sample format are all
    // given here. RawToItsEnd below leaves the last two to their defaults.
    const RunResult r =
        run(kCli, {"-Q", "--raw", "--raw-rate", "32000", "--raw-channels", "2", "--raw-format",
                   p.format, dir / "in.pcm", "-o", dir / "out.m4a"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.sampleRate, rate);
    // An exact frame count is a strict check of the layout: reading three-byte samples as two-byte
    // ones, for example, would give 45000 frames instead of 30000.
    EXPECT_EQ(m.streamDuration, length);
    expectTones(m, {440.0, 1010.0}, {0, 1}, rate);
}

INSTANTIATE_TEST_SUITE_P(Cli, RawInput,
                         testing::Values(RawCase{"s16le", 2}, RawCase{"s24le", 3},
                                         RawCase{"s32le", 4}, RawCase{"f32le", 4}),
                         [](const testing::TestParamInfo<RawCase> &info) {
                             return std::string(info.param.format);
                         });

// Raw input is read to its end, whatever size the file claims: a FIFO and a
// pipe (size 0) give exactly the frames written to them.
class RawToItsEnd : public testing::TestWithParam<const char *> {};

// The same 120000 bytes go in through a named FIFO or through standard input. Neither has a size
// to ask for, so a reader that trusted the reported size would find no audio or stop early.
TEST_P(RawToItsEnd, ExactLength) {
    REQUIRE_CLI();
    const std::string how = GetParam();
    TempDir dir;
    const int length = 30000, rate = 32000;
    const auto channels = tones({440.0, 1010.0}, length, rate);
    std::string data;
    for (int i = 0; i < length; i++)
        for (int c = 0; c < 2; c++) {
            const int16_t s = int16_t(std::lround(channels[size_t(c)][size_t(i)] * 32767.0));
            data.append(reinterpret_cast<const char *>(&s), 2);
        }
    // Only the rate is given. The data is 16-bit stereo, so the test also holds the command to
    // those defaults for the channel count and sample format.
    const std::vector<std::string> format{"-Q",    "--raw", "--raw-rate",
                                          "32000", "-o",    dir / "out.m4a"};
    std::vector<std::string> args = format;
    RunResult r;
    if (how == "fifo") {
        const std::string fifo = dir / "in.pcm";
        // The FIFO has to exist before either side opens it; otherwise the writer thread would
        // fail in open and return without having written anything.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The writing runs in a thread of its own because opening a FIFO for writing blocks until
        // a reader opens it, and the reader is the command, which is started only afterwards from
        // this thread.
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            size_t done = 0;
            while (done < data.size()) {
                // A write to a pipe may take fewer bytes than it was offered, so the loop advances
                // by what was accepted until everything has gone.
                const ssize_t n = write(fd, data.data() + done, data.size() - done);
                if (n <= 0) break;
                done += size_t(n);
            }
            // Closing the last writing end is what the reader sees as the end of the input.
            // Without it the command would wait for more data.
            close(fd);
        });
        args.push_back(fifo);
        r = run(kCli, args);
        // Should the command not have opened the FIFO, the writer is released.
        const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        // The thread is joined before the next ASSERT can leave the test. Destroying a std::thread
        // that is still joinable would terminate the whole test program, and the thread uses data
        // and fifo by reference.
        writer.join();
        if (unblock >= 0) close(unblock);
    } else {
        // A single dash stands for standard input. The last argument of run is the data fed to it,
        // and the empty one before it is the working directory.
        args.push_back("-");
        r = run(kCli, args, "", data);
    }
    ASSERT_EQ(r.status, 0) << r.err;
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.streamDuration, length);
    expectTones(m, {440.0, 1010.0}, {0, 1}, rate);
}

INSTANTIATE_TEST_SUITE_P(Cli, RawToItsEnd, testing::Values("fifo", "pipe"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A character device of no size is not "empty": /dev/zero, which never ends,
// is read until the file-size limit stops the output.
class RawDevice : public testing::TestWithParam<const char *> {};

TEST_P(RawDevice, IsReadNotEmpty) {
    // The file-size limit is what ends this test: the device never runs dry, so the encoder must
    // go on reading until a write to the output fails.
    REQUIRE_CLI();
    TempDir dir;
    // With sh -c the arguments after the command text become $0 and $1, so the two paths need no
    // quoting inside it. The limit is inherited through exec, which also makes the status reported
    // below the encoder's own and not the shell's.
    const std::string command =
        std::string("ulimit -f 100; exec \"$0\" --raw ") +
        (std::string(GetParam()) == "named" ? "/dev/zero" : "- < /dev/zero") + " -o \"$1\"";
    const RunResult r = run("/bin/sh", {"-c", command, kCli, dir / "out.aac"});
    // Going over the limit raises SIGXFSZ, which by default kills the process. An exit status of 1
    // and the system's text for the failed write mean that the command lives through the signal
    // and reports the error itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("contains no audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    // The output that hit the limit must be removed again, not left behind cut short.
    EXPECT_EQ(listDirectory(dir.path()).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cli, RawDevice, testing::Values("named", "standardInput"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

TEST(CliStreams, WavFromStandardInputAndAdtsToStandardOutput) {
    REQUIRE_CLI();
    TempDir dir;
    const int length = 40000;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, length, 44100));
    const std::string wav = readFile(dir / "in.wav");

    // The file is fed as a byte stream, so the WAV header has to be read without seeking back. The
    // duration must still be exact.
    RunResult r = run(kCli, {"-Q", "-", "-o", dir / "piped.m4a"}, "", wav);
    ASSERT_EQ(r.status, 0) << r.err;
    Media m = probe(dir / "piped.m4a");
    EXPECT_EQ(m.streamDuration, length);
    expectTones(m, {440.0, 1010.0}, {0, 1}, 44100);

    // An output of - has no extension to choose a container by, and what arrives on standard
    // output must be ADTS. The checks below look at the first header and then decode the whole
    // stream.
    r = run(kCli, {"-Q", "-", "-o", "-"}, "", wav);
    ASSERT_EQ(r.status, 0) << r.err;
    // Seven bytes is the size of an ADTS header without a checksum, so the two bytes inspected
    // next are certainly there.
    ASSERT_GT(r.out.size(), 7u);
    EXPECT_EQ(uint8_t(r.out[0]), 0xff);
    // The mask f6 keeps the last four sync bits and the two layer bits. It leaves out the MPEG
    // version bit and the checksum bit, so both f1 and f9 pass.
    EXPECT_EQ(uint8_t(r.out[1]) & 0xf6, 0xf0); // sync word, layer 0
    writeFile(dir / "out.aac", r.out);
    m = probe(dir / "out.aac");
    EXPECT_EQ(m.formatName, "aac");
    EXPECT_EQ(m.channels, 2);
    // (40000 + 1023) / 1024 = 40 frames hold the input and one more holds the delay, which makes
    // 41 * 1024 = 41984 samples.
    EXPECT_EQ(m.pcm[0].size(), size_t((length + 1023) / 1024 + 1) * 1024);
    // Nothing but the encoded stream is left beside the input.
    EXPECT_EQ(listDirectory(dir.path()).size(), 3u);
}

// High efficiency codes inputs above 48 kHz at the rate of their family:
// the input is resampled, with a note, and the stream decodes at that rate
// to the input's length at it.
struct FastInputCase {
    const char *name;
    int rate;
    // Has to begin with --profile and its value, because the test reads element 1 to find out
    // whether the profile is auto.
    std::vector<std::string> args;
    // The rate after resampling: half of 96000, 88200 and 64000, and a quarter of 192000. It is
    // expected in the note, as the decoder's rate and as the duration of one second.
    int codedRate;
    // Two entries, as the fixture is stereo and the check looks at decoded channels 0 and 1. The
    // same value twice puts one tone into both channels.
    std::vector<double> freqs;
};

void PrintTo(const FastInputCase &c, std::ostream *os) {
    *os << c.name;
}

class HighEfficiencyFastInput : public testing::TestWithParam<FastInputCase> {};

TEST_P(HighEfficiencyFastInput, IsResampledToTheRateOfItsFamily) {
    REQUIRE_CLI();
    const FastInputCase &p = GetParam();
    TempDir dir;
    const int length = p.rate; // one second
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = p.rate;
    writeFixture(dir / "in.wav", fixture, tones(p.freqs, length, p.rate));
    // No -Q here: the note about resampling is part of what is tested.
    std::vector<std::string> args{dir / "in.wav", "-o", dir / "out.m4a"};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resampling " + std::to_string(p.rate) + " Hz to " +
                         std::to_string(p.codedRate) + " Hz"),
              std::string::npos)
        << r.err;
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_TRUE(m.profile == FF_PROFILE_AAC_HE || m.profile == FF_PROFILE_AAC_HE_V2) << m.profile;
    EXPECT_EQ(m.sampleRate, p.codedRate);
    ASSERT_EQ(m.pcm.size(), 2u);
    // The input lasts one second, so the number of samples at the new rate equals that rate: 96000
    // input samples become 48000.
    EXPECT_EQ(m.streamDuration, p.codedRate); // one second
    expectTones(m, p.freqs, {0, 1}, p.codedRate);
    // --no-resample leaves an AAC rate to the profile asked for, which
    // refuses it.
    if (p.args[1] == "auto" || p.rate > 96000) return;
    // Reached with 88200 and 96000 Hz. Both are AAC rates, so --no-resample has no objection to
    // them and the refusal must come from the profile. The 192 kHz case is left out because that
    // rate is none of AAC's, and auto because it is free to pick another profile.
    args.push_back("--no-resample");
    // The output of the first run still exists, so overwriting is allowed; otherwise the run could
    // be refused for that reason instead of the sampling rate.
    args.push_back("-y");
    const RunResult refused = run(kCli, args);
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("22050, 24000, 32000, 44100 or 48000 Hz"), std::string::npos)
        << refused.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HighEfficiencyFastInput,
    testing::Values(FastInputCase{"he96k", 96000, {"--profile", "he"}, 48000, {440.0, 1010.0}},
                    FastInputCase{"hev2At88k", 88200, {"--profile", "hev2"}, 44100, {660.0, 660.0}},
                    FastInputCase{
                        "auto64k", 64000, {"--profile", "auto", "-b", "32"}, 32000, {660.0, 660.0}},
                    FastInputCase{"he192k", 192000, {"--profile", "he"}, 48000, {440.0, 1010.0}}),
    [](const testing::TestParamInfo<FastInputCase> &info) { return std::string(info.param.name); });

// HE v2 at the rates it is used at, down to 12 kbit/s for the pair, at the
// core rates from 22.05 to 48 kHz: the stream decodes and keeps the rate.
TEST(CliHighEfficiency, ParametricStereoAtItsLowestRates) {
    REQUIRE_CLI();
    TempDir dir;
    for (const int rate : {22050, 24000, 44100, 48000}) {
        for (const int kbps : {12, 14}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(kbps) + " kbit/s");
            FixtureDescription fixture;
            fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
            fixture.rate = rate;
            // Six seconds, so that the average rate is taken over many frames and the start and
            // end weigh little.
            const int length = rate * 6;
            writeFixture(dir / "in.wav", fixture, tones({660.0, 660.0}, length, rate));
            // All eight rounds share the two file names. The -y lets the encoder replace the
            // stream of the round before.
            const RunResult r = run(kCli, {"-Q", "-y", dir / "in.wav", "--profile", "hev2", "-b",
                                           std::to_string(kbps), "-o", dir / "o.aac"});
            ASSERT_EQ(r.status, 0) << r.err;
            // Bits divided by seconds, from the size of the whole file, ADTS headers included. Six
            // seconds at 12 kbit/s are 9000 bytes, and the 10 % allowed below make that 8100 to
            // 9900.
            const double measured =
                8.0 * double(readFile(dir / "o.aac").size()) * rate / length / 1000.0;
            // On a steady tone the two lowest rates run over by up to 10 %
            // (the fixed cost of the replication and stereo data; fdk-aac's
            // file is 3 % over on such a tone), music keeps them within 2 %.
            EXPECT_NEAR(measured, kbps, kbps * 0.10);
            const Media m = probe(dir / "o.aac");
            EXPECT_EQ(m.decodeErrors, 0);
            EXPECT_EQ(m.profile, FF_PROFILE_AAC_HE_V2);
            EXPECT_EQ(m.sampleRate, rate);
            expectTones(m, {660.0, 660.0}, {0, 1}, rate);
        }
    }
}

// Writers that cannot seek back put a placeholder where a WAV header's
// lengths go. On a pipe such a length is unknown: the audio is read to its
// end, with no warning about a shortfall.
struct PlaceholderCase {
    const char *name;
    // Written over the two length fields of an otherwise correct file: the one in the RIFF header
    // and the one of the data chunk.
    uint32_t riffSize, dataSize;
};

class PlaceholderLength : public testing::TestWithParam<PlaceholderCase> {};

TEST_P(PlaceholderLength, IsReadToTheEndWithoutAWarning) {
    REQUIRE_CLI();
    TempDir dir;
    const int length = 30000;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, length, 44100));
    std::string wav = readFile(dir / "in.wav");
    // The first occurrence of the chunk's name marks where the chunk begins; its length field
    // follows four bytes later.
    const size_t data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    // Overwrites four bytes in place, lowest first, so 0x7ffff024 is stored as 24 f0 ff 7f. The
    // string keeps its size and the audio after the header is untouched.
    const auto putLittleEndian = [&wav](size_t at, uint32_t value) {
        for (int i = 0; i < 4; i++) wav[at + size_t(i)] = char((value >> (8 * i)) & 0xff);
    };
    putLittleEndian(4, GetParam().riffSize);
    putLittleEndian(data + 4, GetParam().dataSize);

    // Run without -Q, since a warning that -Q suppressed could not be noticed by the check that
    // none is given.
    const RunResult r = run(kCli, {"-", "-o", dir / "out.m4a"}, "", wav);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    // The real amount of audio decides the length: 30000 frames, although the header announces far
    // more than the pipe delivers.
    EXPECT_EQ(m.streamDuration, length);
    expectTones(m, {440.0, 1010.0}, {0, 1}, 44100);
}

// The first pair has every bit set in both fields. The second is consistent in itself: the RIFF
// length exceeds the data length by 0x24 = 36 bytes.
INSTANTIATE_TEST_SUITE_P(Cli, PlaceholderLength,
                         testing::Values(PlaceholderCase{"ffmpeg", 0xffffffffu, 0xffffffffu},
                                         PlaceholderCase{"sox", 0x7ffff024u, 0x7ffff000u}),
                         [](const testing::TestParamInfo<PlaceholderCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Tags.

TEST(CliTags, InputTagsAreCarriedOverAndOptionsWin) {
    REQUIRE_CLI();
    TempDir dir;
    for (const char *ext : {"wav", "flac"}) {
        SCOPED_TRACE(ext);
        FixtureDescription fixture;
        fixture.format = std::string(ext) == "wav" ? (SF_FORMAT_WAV | SF_FORMAT_PCM_16)
                                                   : (SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        // The title is also given as an option, artist and comment are not. One run thus shows
        // both rules: the option replaces the input's title, and the other two come through
        // unchanged.
        fixture.strings = {{SF_STR_TITLE, "Input Title"},
                           {SF_STR_ARTIST, "Input Artist"},
                           {SF_STR_COMMENT, "from the input"}};
        const std::string input = dir / (std::string("tagged.") + ext);
        writeFixture(input, fixture, tones({440.0, 1010.0}, 20000, 44100));
        // The container looks only at the picture's type and size: a PNG
        // signature with its header chunk, or a JPEG start with a frame header.
        const bool png = std::string(ext) == "wav";
        // The byte counts 29 and 17 are needed because the literals contain zero bytes, at which a
        // string built from the pointer alone would end.
        const std::string picture =
            png ? std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 29)
                : std::string("\xff\xd8\xff\xc0\0\x11\x08\0\x10\0\x20\x03\x01\x22\0\xff\xd9", 17);
        const std::string cover = dir / (png ? "cover.png" : "cover.jpg");
        writeFile(cover, picture);
        const std::string out = dir / (std::string("tagged-") + ext + ".m4a");
        const RunResult r = run(kCli, {"-Q",
                                       input,
                                       "-o",
                                       out,
                                       "--title",
                                       "Option Title",
                                       "--album",
                                       "An Album",
                                       "--album-artist",
                                       "Band",
                                       "--year",
                                       "2024",
                                       "--track",
                                       "3/12",
                                       "--disc",
                                       "1/2",
                                       "--genre",
                                       "Jazz",
                                       "--cover",
                                       dir / "cover.png"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(out);
        // The keys are FFmpeg's names for the MP4 items, so --year is found as date and
        // --album-artist as album_artist. A missing key makes at() throw, which gtest reports as a
        // failure of this test.
        EXPECT_EQ(m.tags.at("title"), "Option Title");
        EXPECT_EQ(m.tags.at("artist"), "Input Artist");
        EXPECT_EQ(m.tags.at("comment"), "from the input");
        EXPECT_EQ(m.tags.at("album"), "An Album");
        EXPECT_EQ(m.tags.at("album_artist"), "Band");
        EXPECT_EQ(m.tags.at("date"), "2024");
        EXPECT_EQ(m.tags.at("track"), "3/12");
        EXPECT_EQ(m.tags.at("disc"), "1/2");
        EXPECT_EQ(m.tags.at("genre"), "Jazz");
        // Only the program's name is looked for, so the version that may stand beside it can
        // change without touching this test.
        EXPECT_NE(m.tags.at("encoder").find("nuboenc"), std::string::npos);
        EXPECT_TRUE(m.hasCover);
    }
}

// Vorbis comments and the picture of FLAC and Ogg Vorbis files, written
// with TagLib, reach the MP4 file.
TEST(CliTags, FlacAndOggCommentsAndPicturesAreCarriedOver) {
    REQUIRE_CLI();
    TempDir dir;
    const std::string jpeg("\xff\xd8\xff\xc0\0\x11\x08\0\x10\0\x20\x03\x01\x22\0\xff\xd9", 17);
    // Each field has its own value, so one that lands in the wrong MP4 item is noticed. Adding a
    // field here needs a matching entry in expected.
    const std::pair<const char *, const char *> fields[] = {{"TITLE", "A Title"},
                                                            {"ARTIST", "An Artist"},
                                                            {"ALBUM", "An Album"},
                                                            {"ALBUMARTIST", "The Band"},
                                                            {"COMPOSER", "A Composer"},
                                                            {"DATE", "2021"},
                                                            {"GENRE", "Jazz"},
                                                            {"COMMENT", "a comment"},
                                                            {"DESCRIPTION", "a description"},
                                                            {"LYRICS", "la la la"},
                                                            {"TRACKNUMBER", "4"},
                                                            {"TRACKTOTAL", "9"},
                                                            {"DISCNUMBER", "2"},
                                                            {"DISCTOTAL", "3"},
                                                            {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
                                                            {"REPLAYGAIN_TRACK_PEAK", "0.912345"},
                                                            {"REPLAYGAIN_ALBUM_GAIN", "-7.25 dB"},
                                                            {"REPLAYGAIN_ALBUM_PEAK", "0.987654"}};
    // Keyed by the names FFmpeg reports. The 18 fields give 16 entries, because number and total
    // are joined: TRACKNUMBER 4 with TRACKTOTAL 9 is 4/9, and the disc is 2/3. The ReplayGain
    // values must keep their text to the last digit.
    const std::map<std::string, std::string> expected = {{"title", "A Title"},
                                                         {"artist", "An Artist"},
                                                         {"album", "An Album"},
                                                         {"album_artist", "The Band"},
                                                         {"composer", "A Composer"},
                                                         {"date", "2021"},
                                                         {"genre", "Jazz"},
                                                         {"comment", "a comment"},
                                                         {"description", "a description"},
                                                         {"lyrics", "la la la"},
                                                         {"track", "4/9"},
                                                         {"disc", "2/3"},
                                                         {"replaygain_track_gain", "-6.50 dB"},
                                                         {"replaygain_track_peak", "0.912345"},
                                                         {"replaygain_album_gain", "-7.25 dB"},
                                                         {"replaygain_album_peak", "0.987654"}};
    const struct {
        const char *ext;
        int format;
    } cases[] = {{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.ext);
        const std::string input = dir / (std::string("in.") + c.ext);
        FixtureDescription fixture;
        fixture.format = c.format;
        writeFixture(input, fixture, tones({440.0, 1010.0}, 20000, 44100));
        {
            // Allocated with new because addPicture hands the object over to TagLib, which deletes
            // it with the file. Only one of the two branches below adds it, so it has a single
            // owner.
            auto *picture = new TagLib::FLAC::Picture;
            picture->setType(TagLib::FLAC::Picture::FrontCover);
            picture->setMimeType("image/jpeg");
            picture->setData(TagLib::ByteVector(jpeg.data(), static_cast<unsigned>(jpeg.size())));
            // The last argument makes addField replace an existing field of that name, so a field
            // already in the fixture cannot end up with two values.
            auto fill = [&](TagLib::Ogg::XiphComment *x) {
                for (const auto &f : fields) x->addField(f.first, TagLib::String(f.second), true);
            };
            // The two formats keep pictures in different places: FLAC in a metadata block of the
            // file, Ogg Vorbis inside the comment itself. A fresh FLAC file may have no Vorbis
            // comment, and passing true creates one.
            if (std::string(c.ext) == "flac") {
                TagLib::FLAC::File file(input.c_str());
                ASSERT_TRUE(file.isValid());
                fill(file.xiphComment(true));
                file.addPicture(picture);
                ASSERT_TRUE(file.save());
            } else {
                TagLib::Ogg::Vorbis::File file(input.c_str());
                ASSERT_TRUE(file.isValid());
                fill(file.tag());
                file.tag()->addPicture(picture);
                ASSERT_TRUE(file.save());
            }
        }
        const std::string out = dir / (std::string("out-") + c.ext + ".m4a");
        const RunResult r = run(kCli, {"-Q", input, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(out);
        EXPECT_EQ(m.decodeErrors, 0);
        for (const auto &e : expected) {
            // Looked up with find instead of at, so that a missing tag ends the test with its name
            // in the message and not with a bare exception.
            const auto it = m.tags.find(e.first);
            ASSERT_NE(it, m.tags.end()) << e.first;
            EXPECT_EQ(it->second, e.second) << e.first;
        }
        EXPECT_TRUE(m.hasCover);
    }
}

// Track and disc numbers: N or N/TOTAL, each within the 16 bits MP4 has
// (signed, as FFmpeg reads them; 0 reads as no number).
// --tag writes any MP4 item: the muxer's atoms, the sort fields and tmpo,
// and freeform items under com.apple.iTunes; the named options win.
TEST(CliTags, AnyItemByName) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, 8000, 44100));
    // The mixed case of Sort_Artist must still reach the sort field, so known names are matched
    // without regard to case, while MOOD, which names no known item, has to keep its spelling. The
    // title given with --tag must lose to --title.
    const RunResult r = run(kCli, {"-Q",      dir / "in.wav",
                                   "-o",      dir / "o.m4a",
                                   "--tag",   "composer=J. S. Bach",
                                   "--tag",   "lyrics=la la",
                                   "--tag",   "grouping=Cantatas",
                                   "--tag",   "copyright=PD",
                                   "--tag",   "compilation=1",
                                   "--tag",   "Sort_Artist=Bach, J. S.",
                                   "--tag",   "sort_name=Wachet auf",
                                   "--tag",   "bpm=72",
                                   "--tag",   "MOOD=bright",
                                   "--tag",   "title=lost",
                                   "--title", "Wachet auf"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Read back with TagLib because it lists the items under the names stored in the file, which
    // shows which atom each value went to. FFmpeg would give its own translated keys.
    TagLib::MP4::File file((dir / "o.m4a").c_str());
    ASSERT_TRUE(file.isValid() && file.tag());
    const auto items = file.tag()->itemMap();
    // Text of one item as UTF-8. An absent item gives a marker instead of ending the test, so the
    // remaining items are still compared.
    const auto text = [&items](const char *key) -> std::string {
        const auto item = items.find(key);
        if (item == items.end()) return "(none)";
        return item->second.toStringList().toString().to8Bit(true);
    };
    // Octal 251 is the byte a9, with which many of iTunes' item names begin. An octal escape ends
    // after three digits, so the letters that follow cannot be drawn into it.
    EXPECT_EQ(text("\251wrt"), "J. S. Bach");
    EXPECT_EQ(text("\251lyr"), "la la");
    EXPECT_EQ(text("\251grp"), "Cantatas");
    EXPECT_EQ(text("cprt"), "PD");
    EXPECT_EQ(text("soar"), "Bach, J. S.");
    EXPECT_EQ(text("sonm"), "Wachet auf");
    EXPECT_EQ(text("----:com.apple.iTunes:MOOD"), "bright");
    EXPECT_EQ(text("\251nam"), "Wachet auf");
    // Presence is asserted first, because indexing a constant map gives no usable item for a key
    // that is not there.
    ASSERT_TRUE(items.contains("tmpo"));
    EXPECT_EQ(items["tmpo"].toInt(), 72);
    ASSERT_TRUE(items.contains("cpil"));
    EXPECT_TRUE(items["cpil"].toBool());
    // The stream itself is whole.
    const Media m = probe(dir / "o.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.streamDuration, 8000);
}

TEST(CliTags, ItemsThatCannotBeTakenAreRefused) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, 8000, 44100));
    // Each pair is the argument of --tag and the reason the command must give. Among them are a
    // missing value, a missing name, an item that has its own option, values of the wrong type and
    // a name containing the separator of freeform items.
    const std::pair<const char *, const char *> cases[] = {
        {"composer", "give NAME=VALUE"},
        {"=x", "give NAME=VALUE"},
        {"track=3", "give the track number with --track"},
        {"bpm=fast", "bpm is a whole number"},
        {"compilation=yes", "compilation is 0 or 1"},
        {"a:b=c", "a name is at most 255 characters, without ':'"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        const RunResult r =
            run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.m4a", "--tag", c.first});
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(std::string("nuboenc: --tag ") + c.first + ": " + c.second),
                  std::string::npos)
            << r.err;
        // Only in.wav is there, so the refusal comes before an output file is created.
        EXPECT_EQ(listDirectory(dir.path()).size(), 1u);
    }
}

TEST(CliTags, TrackAndDiscNumbersAreChecked) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0}, 5000, 44100));
    // 32767 is the largest signed 16-bit number, so it passes and 32768 does not. The run of
    // twenty nines exceeds even 64 bits and must be refused, not wrapped into range, whether it
    // stands before or after the slash.
    const struct {
        const char *option, *value;
        bool accepted;
    } cases[] = {{"--track", "abc", false},
                 {"--track", "3x", false},
                 {"--track", "1/", false},
                 {"--track", "-1", false},
                 {"--track", "32768", false},
                 {"--disc", "0/2", false},
                 {"--disc", "99999999999999999999/-1", false},
                 {"--disc", "1/99999999999999999999", false},
                 {"--track", "7", true},
                 {"--track", "32767/32767", true},
                 {"--disc", "3/12", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.value);
        // The accepted cases all write to one output file, hence -y.
        const RunResult r =
            run(kCli, {"-Q", "-y", dir / "in.wav", "-o", dir / "out.m4a", c.option, c.value});
        if (!c.accepted) {
            EXPECT_EQ(r.status, 2) << r.err;
            // The message has to quote the value as typed and state the permitted range, so the
            // user can see which argument was meant.
            EXPECT_NE(r.err.find(c.value), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("1 to 32767"), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(dir / "out.m4a");
        const std::string key = std::string(c.option) == "--track" ? "track" : "disc";
        ASSERT_EQ(m.tags.count(key), 1u);
        // The tag reads back exactly as it was typed: 7 without a total stays 7 and does not
        // become 7/0.
        EXPECT_EQ(m.tags.at(key), c.value);
    }
}

TEST(CliTags, CoverThatIsNoPictureIsRefused) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0}, 5000, 44100));
    writeFile(dir / "cover.txt", "not a picture");
    // No output is named, so a file that was started would be in.m4a beside the input. The listing
    // at the end must show just the input and the text file.
    const RunResult r = run(kCli, {dir / "in.wav", "--cover", dir / "cover.txt"});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("cover.txt: not a JPEG or PNG picture"), std::string::npos) << r.err;
    EXPECT_EQ(listDirectory(dir.path()).size(), 2u);
}

TEST(CliTags, CoverThatIsADirectoryIsRefused) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0}, 5000, 44100));
    // A path that exists but cannot be read as a file, unlike the case above, where the content is
    // at fault.
    ASSERT_EQ(mkdir((dir / "covers").c_str(), 0755), 0);
    const RunResult r = run(kCli, {dir / "in.wav", "--cover", dir / "covers"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cover " + (dir / "covers") + ": is a directory"), std::string::npos)
        << r.err;
    // The user must get the command's own explanation and not the text that a C++ file stream
    // throws when reading a directory fails.
    EXPECT_EQ(r.err.find("basic_filebuf"), std::string::npos) << r.err;
    EXPECT_EQ(listDirectory(dir.path()).size(), 2u);
}

// Text that is not UTF-8 keeps its valid part; each bad byte becomes U+FFFD,
// with a warning naming the tag.
TEST(CliTags, InvalidUtf8IsReplacedWithAWarning) {
    REQUIRE_CLI();
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char *name;
        // Some literals are split in two because a hex escape takes in every hex digit that
        // follows: without the break, the a, b and c after fe would be read as part of the escape.
        std::string given;
        bool inFile; // as the WAV file's artist, else as --title
        // One U+FFFD stands for each bad byte, not for each bad sequence: the three bytes of an
        // encoded surrogate give three, and the two bytes of a character cut short give two.
        std::string stored;
        bool warned;
    } cases[] = {
        {"invalidBytes",
         "\xff\xfe"
         "abc",
         false, fffd + fffd + "abc", true},
        {"overlong",
         "\xc0\xaf"
         "x",
         false, fffd + fffd + "x", true},
        {"surrogate", "a\xed\xa0\x80", false, "a" + fffd + fffd + fffd, true},
        {"truncated", "ab\xe2\x82", false, "ab" + fffd + fffd, true},
        {"valid", "Caf\xc3\xa9 \xf0\x9f\x8e\xb5", false, "Caf\xc3\xa9 \xf0\x9f\x8e\xb5", false},
        {"latin1InWav", "Caf\xe9", true, "Caf" + fffd, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a directory of its own, so no output of an earlier case is in the way and
        // -y is not needed.
        TempDir dir;
        FixtureDescription fixture;
        fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        if (c.inFile) fixture.strings = {{SF_STR_ARTIST, c.given}};
        writeFixture(dir / "in.wav", fixture, tones({440.0}, 5000, 44100));
        // Not run with -Q, so that the warning can be read.
        std::vector<std::string> args{dir / "in.wav", "-o", dir / "out.m4a"};
        if (!c.inFile) args.insert(args.end(), {"--title", c.given});
        const RunResult r = run(kCli, args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string key = c.inFile ? "artist" : "title";
        // The warning must name the tag concerned, the artist when the text came from the file and
        // the title when it came from the option. The valid case checks the reverse: correct
        // UTF-8, four-byte characters included, draws no warning.
        const bool warned =
            r.err.find("the " + key + " tag is not valid UTF-8") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << r.err;
        const Media m = probe(dir / "out.m4a");
        ASSERT_EQ(m.tags.count(key), 1u);
        EXPECT_EQ(m.tags.at(key), c.stored);
    }
}

// --replaygain: ReplayGain track gain (-18 LUFS minus the integrated
// loudness) and sample peak. A 1 kHz sine in both channels of a stereo
// file measures its peak level in LUFS (EBU Tech 3341, case 1); the LFE
// does not count towards the loudness but does towards the peak.
TEST(CliTags, ReplayGainFromTheMeasuredLoudness) {
    REQUIRE_CLI();
    const int rate = 48000, length = 5 * 48000;
    // The gain is -18 minus the loudness: -18 - (-23) = 5 and -18 - (-10) = -8. The peak is the
    // sine's amplitude, 10^(-23/20) = 0.070795, unless the LFE is louder. In the 5.1 case the
    // LFE's 0.5 sets the peak and leaves the gain at 5.
    const struct {
        const char *name;
        int channels;
        double sineDb;  // level of the 1 kHz sine in the front pair
        double lfePeak; // amplitude of a 60 Hz tone in the LFE, 0 for none
        double gainDb;  // expected gain
        double peak;    // expected peak
    } cases[] = {{"stereoMinus23", 2, -23.0, 0.0, 5.0, 0.070795},
                 {"stereoMinus10", 2, -10.0, 0.0, -8.0, 0.316228},
                 {"surround51WithLoudLfe", 6, -23.0, 0.5, 5.0, 0.5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // Decibels to amplitude, with 0 dB as full scale.
        const double amplitude = std::pow(10.0, c.sineDb / 20.0);
        std::vector<std::vector<double>> channels(static_cast<size_t>(c.channels),
                                                  std::vector<double>(length, 0.0));
        const std::vector<double> tone = tones({1000.0}, length, rate, amplitude)[0];
        channels[0] = channels[1] = tone;
        // Channel 3 is the LFE in the default WAV order: left, right, centre, LFE. The centre and
        // the surround channels stay silent.
        if (c.lfePeak > 0) channels[3] = tones({60.0}, length, rate, c.lfePeak)[0];
        FixtureDescription fixture;
        fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        fixture.rate = rate;
        writeFixture(dir / "in.wav", fixture, channels);

        // A run without the option first, to show that the tags are written only on request.
        RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "plain.m4a"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(dir / "plain.m4a").tags.count("replaygain_track_gain"), 0u);

        r = run(kCli, {"-Q", "--replaygain", dir / "in.wav", "-o", dir / "out.m4a"});
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(dir / "out.m4a");
        EXPECT_EQ(m.decodeErrors, 0);
        ASSERT_EQ(m.tags.count("replaygain_track_gain"), 1u);
        ASSERT_EQ(m.tags.count("replaygain_track_peak"), 1u);
        const std::string gain = m.tags.at("replaygain_track_gain");
        const std::string peak = m.tags.at("replaygain_track_peak");
        double g = 0, p = 0;
        // Room for seven characters and the terminating zero, which is why the format below limits
        // the unit to seven.
        char unit[8] = {0};
        ASSERT_EQ(std::sscanf(gain.c_str(), "%lf %7s", &g, unit), 2) << gain;
        EXPECT_STREQ(unit, "dB");
        EXPECT_NEAR(g, c.gainDb, 0.1) << gain;
        // Two decimals, a space and the unit; a peak with six decimals.
        const size_t dot = gain.find('.');
        ASSERT_NE(dot, std::string::npos);
        // Counted from the dot, two decimals bring the rest to dot + 3. In -8.00 dB the dot is at
        // 2 and the rest, from 5 on, is the space and the unit.
        EXPECT_EQ(gain.substr(dot + 3), " dB") << gain;
        ASSERT_EQ(std::sscanf(peak.c_str(), "%lf", &p), 1) << peak;
        EXPECT_NEAR(p, c.peak, 0.0005) << peak;
        // A digit, the dot and six decimals make eight characters, as in 0.070795.
        EXPECT_EQ(peak.size(), 8u) << peak;
        EXPECT_EQ(peak.substr(0, 2), "0.") << peak;
    }
}

// ---------------------------------------------------------------------------
// Coding options reach the stream.

struct OptionCase {
    const char *name;
    std::vector<std::string> args;
    // The extension selects the container, and a name in .aac also turns on the check of the ADTS
    // headers.
    const char *output;
    int profile;
};

void PrintTo(const OptionCase &c, std::ostream *os) {
    *os << c.name;
}

class CodingOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(CodingOptions, StreamDecodesWithItsTones) {
    REQUIRE_CLI();
    const OptionCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, 30000, 44100));
    std::vector<std::string> args{"-Q", dir / "in.wav", "-o", dir / p.output};
    args.insert(args.end(), p.args.begin(), p.args.end());
    const RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const Media m = probe(dir / p.output);
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.profile, p.profile);
    // Every option has to leave both tones in their own channels at about their level. That
    // includes HE v2, where one coded channel and the stereo data must give the pair back.
    expectTones(m, {440.0, 1010.0}, {0, 1}, 44100);
    if (std::string(p.output).find(".aac") != std::string::npos) {
        const std::vector<std::vector<uint8_t>> frames =
            framestart::splitAdts(readFile(dir / p.output));
        ASSERT_FALSE(frames.empty());
        // MPEG-2 is recognised by a bare 2 among the arguments. No other case may use 2 as an
        // option's value, or the wrong ID bit would be expected of its frames.
        const bool mpeg2 = std::find(p.args.begin(), p.args.end(), "2") != p.args.end();
        // Each ADTS frame repeats the header, so the ID bit is checked in all of them: 1 for
        // MPEG-2, 0 for MPEG-4.
        for (size_t f = 0; f < frames.size(); f++)
            EXPECT_EQ(framestart::readAdts(frames[f]).id, mpeg2 ? 1 : 0)
                << "ADTS ID bit, frame " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CodingOptions,
    testing::Values(
        OptionCase{"main", {"--profile", "main"}, "o.m4a", FF_PROFILE_AAC_MAIN},
        OptionCase{"ltp", {"--profile", "ltp"}, "o.m4a", FF_PROFILE_AAC_LTP},
        OptionCase{"mainAdts", {"--profile", "main"}, "o.aac", FF_PROFILE_AAC_MAIN},
        OptionCase{"mpeg2Adts", {"--mpeg-version", "2"}, "o.aac", FF_PROFILE_AAC_LOW},
        OptionCase{"mpeg2Mp4", {"--mpeg-version", "2"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"mp4", {}, "o.mp4", FF_PROFILE_AAC_LOW},
        OptionCase{"tns", {"--tns"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"noMidSide", {"--no-midside"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"shortBlocks", {"--blocks", "short"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"longBlocks", {"--blocks", "long"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"quality", {"-q", "200"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"bandwidth", {"--bandwidth", "8000"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"lowRate", {"-b", "48"}, "o.m4a", FF_PROFILE_AAC_LOW},
        OptionCase{"he", {"--profile", "he"}, "o.m4a", FF_PROFILE_AAC_HE},
        OptionCase{"heAdts", {"--profile", "he", "-b", "64"}, "o.aac", FF_PROFILE_AAC_HE},
        OptionCase{"heV2", {"--profile", "hev2"}, "o.m4a", FF_PROFILE_AAC_HE_V2},
        OptionCase{"heV2Adts", {"--profile", "hev2", "-b", "24"}, "o.aac", FF_PROFILE_AAC_HE_V2}),
    [](const testing::TestParamInfo<OptionCase> &info) { return std::string(info.param.name); });

// HE-AAC in MP4: signalled explicitly (the decoder reports HE at the
// input's rate), 2048 samples per frame, and an edit list that skips the
// decoder's delay and ends with the input; MPEG-2 and rates outside 22.05 to
// 48 kHz are refused.
TEST(CliHighEfficiency, Mp4HoldsTheInputsExactLength) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // 89434 samples are 43 HE frames of 2048 and 1370 samples more, so the end falls inside a
    // frame. The number is even and so fits the track's clock, which counts two output samples at
    // a time; odd lengths are covered by ExactLengths.
    const int64_t length = 44100 * 2 + 1234;
    std::vector<std::vector<double>> in = tones({440.0, 1010.0}, static_cast<int>(length), 44100);
    writeFixture(dir / "in.wav", fixture, in);
    const RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.m4a", "--profile", "he"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Media m = probe(dir / "o.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.profile, FF_PROFILE_AAC_HE);
    EXPECT_EQ(m.sampleRate, 44100);
    EXPECT_EQ(m.streamDuration, length);
    // Slower inputs are refused (faster ones are resampled).
    for (const int rate : {16000, 11025}) {
        FixtureDescription other = fixture;
        other.rate = rate;
        writeFixture(dir / "other.wav", other, tones({440.0, 1010.0}, 20000, rate));
        const RunResult refused =
            run(kCli, {"-Q", dir / "other.wav", "-o", dir / "other.m4a", "--profile", "he"});
        // The refusal depends on the input's rate, which is known only after the file has been
        // opened, hence 1. The clash of HE with MPEG-2 below lies in the options alone and gives
        // 2.
        EXPECT_EQ(refused.status, 1) << rate;
        EXPECT_NE(refused.err.find("the HE profile takes 22050, 24000, 32000, 44100 or 48000 Hz"),
                  std::string::npos)
            << refused.err;
    }
    EXPECT_EQ(run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.aac", "--profile", "he",
                         "--mpeg-version", "2"})
                  .status,
              2);
}

// The decoder skips the delay that the edit list and the gapless item give
// in the core's samples (the track counts at half the output rate), so an
// HE or HE v2 MP4 file starts on the input's first sample; a track counted
// at the output rate would start a whole delay early.
TEST(CliHighEfficiency, Mp4StartsOnTheInputsFirstSample) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = 48000;
    const int length = 48000 * 3;
    const std::vector<double> x = sweep(length, 48000, 100.0, 4000.0);
    // The same sweep in both channels. The single channel that HE v2 codes is then the sweep as
    // well, and the comparison with decoded channel 0 holds for both profiles.
    writeFixture(dir / "sweep.wav", fixture, {x, x});
    for (const char *profile : {"he", "hev2"}) {
        SCOPED_TRACE(profile);
        const RunResult r =
            run(kCli, {"-Q", dir / "sweep.wav", "-o", dir / "o.m4a", "-y", "--profile", profile});
        ASSERT_EQ(r.status, 0) << r.err;
        const Media m = probe(dir / "o.m4a");
        EXPECT_EQ(m.decodeErrors, 0);
        EXPECT_EQ(m.streamDuration, length);
        ASSERT_EQ(m.pcm.size(), 2u);
        double corr = 0;
        // The search reaches 4000 samples either way, almost two HE frames of 2048, so a delay
        // that was skipped twice or not at all shows up as a lag and not just as a poor match.
        EXPECT_EQ(bestLag(x, 60000, 8000, m.pcm[0], -4000, 4000, &corr), 0);
        EXPECT_GT(corr, 0.9);
    }
}

// HE-AAC v2 in MP4: HE-AACv2 at the input's rate with two channels and the
// input's exact length; anything but two channels, and MPEG-2, is refused.
TEST(CliHighEfficiency, ParametricStereoMp4HoldsTheInputsExactLength) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // 97234 samples: not a whole number of 2048-sample frames, and even, so the half-rate track
    // can hold the length exactly.
    const int64_t length = 48000 * 2 + 1234;
    fixture.rate = 48000;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, static_cast<int>(length), 48000));
    const RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.m4a", "--profile", "hev2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Media m = probe(dir / "o.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.profile, FF_PROFILE_AAC_HE_V2);
    EXPECT_EQ(m.sampleRate, 48000);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.streamDuration, length);
    writeFixture(dir / "mono.wav", fixture, tones({440.0}, 20000, 48000));
    const RunResult refused =
        run(kCli, {"-Q", dir / "mono.wav", "-o", dir / "mono.m4a", "--profile", "hev2"});
    // Status 1, because the channel count belongs to the input. The MPEG-2 clash that follows is
    // in the options and gives 2.
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("the HE v2 profile takes two channels"), std::string::npos)
        << refused.err;
    EXPECT_EQ(run(kCli, {"-Q", dir / "in.wav", "-o", dir / "o.aac", "--profile", "hev2",
                         "--mpeg-version", "2"})
                  .status,
              2);
}

// --profile auto: HE v2 for stereo up to 32 kbit/s, HE up to 40 kbit/s per
// channel, LC above, without a rate, in MPEG-2 and at rates HE does not take;
// each file's note names the choice.
TEST(CliAutoProfile, ChoosesByRateChannelsAndSamplingRate) {
    REQUIRE_CLI();
    struct Case {
        const char *what;
        int rate, channels;
        std::vector<std::string> args;
        const char *output;
        int profile;
        // The short name of the chosen profile as the note prints it.
        const char *named;
    };
    // The limits themselves belong to the lower profile: 32 kbit/s stereo is still HE v2, and 80
    // kbit/s, 40 for each channel, still HE, while 96 gives LC. Mono at 32 kbit/s gets HE, as HE
    // v2 needs two channels. The 96 kHz case has 64 kbit/s a channel, is coded as LC and so keeps
    // its rate.
    const Case cases[] = {
        {"stereo 32 kbit/s", 48000, 2, {"-b", "32"}, "o.m4a", FF_PROFILE_AAC_HE_V2, "hev2"},
        {"stereo 64 kbit/s", 48000, 2, {"-b", "64"}, "o.m4a", FF_PROFILE_AAC_HE, "he"},
        {"stereo 80 kbit/s ADTS", 44100, 2, {"-b", "80"}, "o.aac", FF_PROFILE_AAC_HE, "he"},
        {"stereo 96 kbit/s", 48000, 2, {"-b", "96"}, "o.m4a", FF_PROFILE_AAC_LOW, "lc"},
        {"stereo without a rate", 48000, 2, {}, "o.m4a", FF_PROFILE_AAC_LOW, "lc"},
        {"mono 32 kbit/s", 32000, 1, {"-b", "32"}, "o.m4a", FF_PROFILE_AAC_HE, "he"},
        {"stereo 16 kHz", 16000, 2, {"-b", "32"}, "o.m4a", FF_PROFILE_AAC_LOW, "lc"},
        // (Faster inputs that HE would take at half their rate are resampled.)
        {"stereo 96 kHz at 128 kbit/s", 96000, 2, {"-b", "128"}, "o.m4a", FF_PROFILE_AAC_LOW, "lc"},
        {"MPEG-2",
         48000,
         2,
         {"-b", "24", "--mpeg-version", "2"},
         "o.aac",
         FF_PROFILE_AAC_LOW,
         "lc"},
    };
    TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        FixtureDescription fixture;
        fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        fixture.rate = c.rate;
        const std::vector<double> freqs =
            c.channels == 1 ? std::vector<double>{440.0} : std::vector<double>{440.0, 1010.0};
        writeFixture(dir / "in.wav", fixture, tones(freqs, c.rate, c.rate));
        // The cases share one directory and several write o.m4a, so -y is always given.
        std::vector<std::string> args = {dir / "in.wav", "-o",        dir / c.output,
                                         "-y",           "--profile", "auto"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = run(kCli, args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The line break after the name belongs to the pattern. Without it the he expected in one
        // case would also match a note that says hev2.
        EXPECT_NE(r.err.find(std::string("--profile auto codes ") + c.named + "\n"),
                  std::string::npos)
            << r.err;
        const Media m = probe(dir / c.output);
        EXPECT_EQ(m.decodeErrors, 0);
        EXPECT_EQ(m.profile, c.profile);
        EXPECT_EQ(m.sampleRate, c.rate);
        // FFmpeg plays mono HE as two channels (parametric stereo might follow).
        EXPECT_EQ(m.channels, c.profile == FF_PROFILE_AAC_HE ? 2 : c.channels);
    }
}

// The bit rate follows -b: a rich signal coded at three rates.
TEST(CliBitrate, AverageRateFollowsTheRequest) {
    REQUIRE_CLI();
    TempDir dir;
    const int length = 2 * 44100;
    std::vector<std::vector<double>> x(2, std::vector<double>(size_t(length)));
    // A fixed seed gives the same noise in every run, so the measured rates do not vary between
    // runs.
    testsig::Random random(1);
    for (int i = 0; i < length; i++)
        for (int c = 0; c < 2; c++) {
            // Scales a 32-bit random number to -0.1 .. 0.1. Together with the sine's 0.2 a sample
            // stays within 0.3, far from clipping, and the noise fills the spectrum so that there
            // is something to spend the bits on at each rate.
            const double noise = (double(random.next()) / 4294967296.0 - 0.5) * 0.2;
            x[size_t(c)][size_t(i)] =
                noise + 0.2 * std::sin(2 * M_PI * (300 + 200 * c) * i / 44100.0);
        }
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "rich.wav", fixture, x);
    std::vector<double> rates;
    for (const char *kbps : {"64", "128", "192"}) {
        const std::string out = dir / (std::string("rich") + kbps + ".m4a");
        const RunResult r = run(kCli, {"-Q", dir / "rich.wav", "-b", kbps, "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        // The size of the whole file, so the index and tags of the container are included in what
        // is measured.
        const double bytes = double(readFile(out).size());
        rates.push_back(bytes * 8 / (length / 44100.0) / 1010.0);
    }
    EXPECT_LT(rates[0], rates[1]);
    EXPECT_LT(rates[1], rates[2]);
    // Within a quarter of the request, 96 to 160 kbit/s. The comparisons before it are the sharper
    // check: each step up in the request must give a larger file.
    EXPECT_NEAR(rates[1], 128.0, 128.0 * 0.25) << "measured " << rates[1] << " kbit/s";
}

// The default rate: 64 kbit/s per channel at 44.1 kHz and above (128 for
// stereo), in proportion below, an LFE channel counted a quarter.
struct DefaultRateCase {
    const char *name;
    int rate;
    int channels; // in the default WAV order: six are 5.1 with an LFE
    // Rounded for each channel and then multiplied: at 32 kHz 64 * 32000 / 44100 = 46.4 gives 46 a
    // channel and 92 for stereo. At 8 kHz 11.6 becomes 12. For 5.1 the LFE counts a quarter, so
    // 5.25 * 64 = 336.
    int kbps;
};

void PrintTo(const DefaultRateCase &c, std::ostream *os) {
    *os << c.name;
}

class DefaultRate : public testing::TestWithParam<DefaultRateCase> {};

TEST_P(DefaultRate, FollowsChannelsAndSamplingRate) {
    REQUIRE_CLI();
    const DefaultRateCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = p.rate;
    std::vector<double> freqs;
    for (int c = 0; c < p.channels; c++) freqs.push_back(300.0 + 100.0 * c);
    // Four frames of audio are enough, because only the printed settings are read and not the
    // coded file.
    writeFixture(dir / "in.wav", fixture, tones(freqs, 4096, p.rate));
    const RunResult r = run(kCli, {dir / "in.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The text around the numbers is part of the pattern, so 128 kbit/s cannot be found inside a
    // longer number. Changing the wording or order of the command's note means changing this line
    // too.
    const std::string note =
        ", " + std::to_string(p.rate) + " Hz, " + std::to_string(p.kbps) + " kbit/s, bandwidth";
    EXPECT_NE(r.err.find(note), std::string::npos) << "expected \"" << note << "\" in\n" << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, DefaultRate,
                         testing::Values(DefaultRateCase{"stereo48000", 48000, 2, 128},
                                         DefaultRateCase{"stereo44100", 44100, 2, 128},
                                         DefaultRateCase{"stereo96000", 96000, 2, 128},
                                         DefaultRateCase{"stereo32000", 32000, 2, 92},
                                         DefaultRateCase{"mono22050", 22050, 1, 32},
                                         DefaultRateCase{"mono8000", 8000, 1, 12},
                                         DefaultRateCase{"surround30at48000", 48000, 3, 192},
                                         DefaultRateCase{"surround51at48000", 48000, 6, 336}),
                         [](const testing::TestParamInfo<DefaultRateCase> &info) {
                             return std::string(info.param.name);
                         });

// The default at 48 kHz stereo is 128 kbit/s in the file too.
TEST(CliBitrate, DefaultAt48kHzStereoIs128) {
    REQUIRE_CLI();
    TempDir dir;
    const int length = 2 * 48000;
    std::vector<std::vector<double>> x(2, std::vector<double>(size_t(length)));
    // A fixed seed, so the measured average is the same in every run.
    testsig::Random random(7);
    for (int i = 0; i < length; i++)
        for (int c = 0; c < 2; c++) {
            const double noise = (double(random.next()) / 4294967296.0 - 0.5) * 0.2;
            x[size_t(c)][size_t(i)] =
                noise + 0.2 * std::sin(2 * M_PI * (300 + 200 * c) * i / 48000.0);
        }
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = 48000;
    writeFixture(dir / "rich.wav", fixture, x);
    const RunResult r = run(kCli, {dir / "rich.wav"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The summary's average counts the coded audio, without the container.
    const size_t end = r.err.find(" kbit/s average");
    ASSERT_NE(end, std::string::npos) << r.err;
    // The number stands between the last comma before the phrase and the phrase itself: from a
    // summary with ', 127.9 kbit/s average' the substring is 127.9. Searching backwards skips the
    // commas earlier in the text.
    const size_t start = r.err.rfind(", ", end);
    ASSERT_NE(start, std::string::npos) << r.err;
    const double kbps = std::stod(r.err.substr(start + 2, end - start - 2));
    // 4 % allows 122.9 to 133.1 kbit/s, much narrower than in the test by file size, as no
    // container data is mixed in here.
    EXPECT_NEAR(kbps, 128.0, 128.0 * 0.04) << "measured " << kbps << " kbit/s";
    const Media m = probe(dir / "rich.m4a");
    EXPECT_EQ(m.sampleRate, 48000);
    EXPECT_EQ(m.decodeErrors, 0);
}

// ---------------------------------------------------------------------------
// The demo signal, several inputs, help.

TEST(CliDemo, DemoOptionEncodesTheDemoSignal) {
    REQUIRE_CLI();
    TempDir dir;
    // The third argument is the working directory. No output is named, and demo.m4a must appear
    // there.
    RunResult r = run(kCli, {"--demo"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("demo signal -> demo.m4a"), std::string::npos) << r.err;
    Media m = probe(dir / "demo.m4a");
    ASSERT_TRUE(m.opened);
    EXPECT_EQ(m.channels, 2);
    EXPECT_EQ(m.sampleRate, 44100);
    // The demo signal lasts six seconds at 44.1 kHz, 264600 samples.
    EXPECT_EQ(m.streamDuration, 6 * 44100);
    EXPECT_EQ(m.decodeErrors, 0);
    ASSERT_EQ(m.pcm.size(), 2u);
    EXPECT_GT(rms(m.pcm[0], 0, 6 * 44100), 0.02) << "the demo is not silent";

    r = run(kCli, {"-Q", "--demo", "-o", dir / "demo.aac"});
    ASSERT_EQ(r.status, 0) << r.err;
    m = probe(dir / "demo.aac");
    EXPECT_EQ(m.formatName, "aac");
    EXPECT_EQ(m.channels, 2);
}

TEST(CliBatch, SeveralInputsInParallelIntoADirectory) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // A different tone for each input, so that parallel jobs that mixed up their data or their
    // output names would be noticed.
    const std::vector<double> freqs{300, 500, 700, 900};
    // Two jobs for four inputs, so inputs have to wait for a free job. The -o names a directory
    // here, and each output takes its input's name with the extension m4a.
    std::vector<std::string> args{"-Q", "-j", "2", "-o", dir / "out"};
    for (size_t i = 0; i < freqs.size(); i++) {
        const std::string name = dir / ("in" + std::to_string(i) + ".wav");
        writeFixture(name, fixture, tones({freqs[i]}, 20000, 44100));
        args.push_back(name);
    }
    // The directory is made before the run, so that -o is recognised as a directory and not taken
    // for the name of one output file.
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (size_t i = 0; i < freqs.size(); i++) {
        const Media m = probe(dir / ("out/in" + std::to_string(i) + ".m4a"));
        ASSERT_TRUE(m.opened) << i;
        expectTones(m, {freqs[i]}, {0}, 44100);
    }
    // One file for each input and nothing else, so temporary files must be gone as well.
    EXPECT_EQ(listDirectory(dir / "out").size(), freqs.size());
}

TEST(CliHelp, HelpAndVersion) {
    REQUIRE_CLI();
    RunResult r = run(kCli, {"--help"});
    EXPECT_EQ(r.status, 0);
    for (const char *option : {"--bitrate", "--quality", "--profile", "--raw-format", "--overwrite",
                               "--cover", "--no-resample", "--jobs", "--demo", "--replaygain"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // The value each option takes, as it is typed.
    for (const char *usage : {"--track N[/TOTAL] ", "--disc N[/TOTAL] ", "-q,--quality Q "})
        EXPECT_NE(r.out.find(usage), std::string::npos) << usage;
    // The help has to describe each value by a name of its own, so the generic label TEXT: must
    // not appear anywhere in it.
    EXPECT_EQ(r.out.find("TEXT:"), std::string::npos) << r.out;
    r = run(kCli, {"--version"});
    EXPECT_EQ(r.status, 0);
    // The version is written out here and has to be raised together with the command's.
    EXPECT_NE(r.out.find("nuboenc 1.28"), std::string::npos) << r.out;
    r = run(kCli, {"--no-such-option"});
    // An unknown option is a mistake in the command line: status 2, with a message that repeats
    // the option.
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--no-such-option"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------
// MP4 layout: the movie index comes before the media data.

struct LayoutFileCase {
    const char *name;
    const char *output;
    int channels;
    bool cover;
};

void PrintTo(const LayoutFileCase &c, std::ostream *os) {
    *os << c.name;
}

class MovieFirst : public testing::TestWithParam<LayoutFileCase> {};

TEST_P(MovieFirst, MoovPrecedesMdatAndTheFileDecodes) {
    REQUIRE_CLI();
    const LayoutFileCase &p = GetParam();
    TempDir dir;
    const int length = 70000;
    const std::vector<double> freqs =
        p.channels == 1 ? std::vector<double>{620.0} : std::vector<double>{440.0, 1010.0};
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones(freqs, length, 44100));
    std::vector<std::string> args{"-Q", dir / "in.wav", "-o", dir / p.output, "--title", "T"};
    if (p.cover) {
        // The explicit length of 29 is needed again because the header contains zero bytes.
        writeFile(dir / "cover.png",
                  std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\1\0\0\0\1\x08\x06\0\0\0", 29));
        args.insert(args.end(), {"--cover", dir / "cover.png"});
    }
    const RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::vector<std::string> boxes = mp4::topLevelTypes(readFile(dir / p.output));
    // Ensures that the two elements read next exist; a playable file needs at least ftyp, moov and
    // mdat.
    ASSERT_GE(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "ftyp");
    EXPECT_EQ(boxes[1], "moov");
    const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
    const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
    ASSERT_NE(mdat, boxes.end());
    // Players that read from the front can start before the whole file has arrived only if the
    // index comes before the data it describes.
    EXPECT_LT(moov, mdat);
    // A second index, such as one left at its old place after the move, would pass the order check
    // above and is caught here.
    EXPECT_EQ(std::count(boxes.begin(), boxes.end(), "moov"), 1);

    // The chunk offsets point at the moved data: every frame decodes, and
    // each channel carries its tone.
    const Media m = probe(dir / p.output);
    EXPECT_EQ(m.decodeErrors, 0);
    ASSERT_EQ(m.channels, p.channels);
    EXPECT_EQ(m.streamDuration, length);
    // Compared in both directions: the case with a cover must have one, and the others must not.
    EXPECT_EQ(m.hasCover, p.cover);
    std::vector<int> index;
    for (int c = 0; c < p.channels; c++) index.push_back(c);
    expectTones(m, freqs, index, 44100);
}

INSTANTIATE_TEST_SUITE_P(Cli, MovieFirst,
                         testing::Values(LayoutFileCase{"m4aStereo", "out.m4a", 2, false},
                                         LayoutFileCase{"m4aWithCover", "out.m4a", 2, true},
                                         LayoutFileCase{"mp4Mono", "out.mp4", 1, false}),
                         [](const testing::TestParamInfo<LayoutFileCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Gapless playback: iTunSMPB states what the edit list does.

class Gapless : public testing::TestWithParam<int> {};

TEST_P(Gapless, ItunSmpbEqualsTheEditList) {
    REQUIRE_CLI();
    const int length = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = 48000;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, length, 48000));
    const RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "out.m4a"});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string d = readFile(dir / "out.m4a");
    // Edit list: version, flags, entry count, then the segment duration (in
    // the movie time scale, which is the sampling rate) and the media time.
    const mp4::Box elst = mp4::find(d, {"moov", "trak", "edts", "elst"});
    ASSERT_TRUE(elst.found());
    // Version 1 of the edit list has 64-bit fields, version 0 has 32-bit ones. Both begin after
    // four bytes of version and flags and four of the entry count, so the duration is at 8 and the
    // media time at 8 + 8 = 16 or 8 + 4 = 12.
    const bool wide = d[elst.payload] == 1;
    ASSERT_EQ(mp4::bigEndianAt(d, elst.payload + 4, 4), 1u);
    const uint64_t segment = mp4::bigEndianAt(d, elst.payload + 8, wide ? 8 : 4);
    const uint64_t mediaTime = mp4::bigEndianAt(d, elst.payload + (wide ? 16 : 12), wide ? 8 : 4);
    // Sample sizes: version, flags, common size, count.
    const mp4::Box stsz = mp4::find(d, {"moov", "trak", "mdia", "minf", "stbl", "stsz"});
    ASSERT_TRUE(stsz.found());
    // The count follows the version and flags and the common sample size, four bytes each, hence
    // offset 8. A sample of an AAC track is one coded frame.
    const uint64_t frames = mp4::bigEndianAt(d, stsz.payload + 8, 4);
    EXPECT_EQ(segment, uint64_t(length));
    // Playback starts one frame into the track, which skips the encoder's delay.
    EXPECT_EQ(mediaTime, 1024u);

    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    ASSERT_EQ(m.tags.count("iTunSMPB"), 1u);
    const std::string smpb = m.tags.at("iTunSMPB");
    unsigned zero = 1, delay = 0, padding = 0;
    unsigned long long samples = 0;
    // All numbers in the tag are hexadecimal: a field of zeros, the delay, the padding and the
    // count of real samples, which has 16 digits while the others have eight.
    ASSERT_EQ(std::sscanf(smpb.c_str(), " %8x %8x %8x %16llx", &zero, &delay, &padding, &samples),
              4)
        << smpb;
    EXPECT_EQ(zero, 0u);
    EXPECT_EQ(delay, mediaTime);
    EXPECT_EQ(samples, segment);
    // Delay, real samples and padding together must fill the coded frames exactly. For 700 samples
    // in two frames, 2048 - 1024 - 700 leaves a padding of 324.
    EXPECT_EQ(uint64_t(delay) + padding + samples, frames * 1024) << smpb;
    // Each field has a space before it: three of 9 characters, the sample count with 17, and eight
    // more of 9, which makes 116 in all.
    EXPECT_EQ(smpb.size(), 9u + 9 + 9 + 17 + 8 * 9) << smpb;
}

// A partial last frame, a whole number of frames, less than one frame.
INSTANTIATE_TEST_SUITE_P(Cli, Gapless, testing::Values(48000, 10240, 700));

// ---------------------------------------------------------------------------
// Lengths: every input length, down to one sample, is stored exactly (the
// edit list's duration, on the movie's clock at the output rate), and FFmpeg
// decodes it, aligned, to that length. A high-efficiency track counts in its
// core's samples, two output samples each, and FFmpeg reads the edit list on
// the track's clock: an odd length plays one sample more there.

struct LengthCase {
    // Passed to --profile and used in the test's name. Any value but lc is treated below as a
    // profile with a half-rate core.
    const char *profile;
    int length;
};

void PrintTo(const LengthCase &c, std::ostream *os) {
    *os << c.profile << "_" << c.length;
}

class ExactLengths : public testing::TestWithParam<LengthCase> {};

TEST_P(ExactLengths, StoredAndDecodedByFfmpeg) {
    REQUIRE_CLI();
    const LengthCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::vector<double> x = sweep(p.length, 44100, 300.0, 3000.0, 0.5);
    writeFixture(dir / "in.wav", fixture, {x, x});
    const RunResult r =
        run(kCli, {"-Q", dir / "in.wav", "-o", dir / "out.m4a", "--profile", p.profile});
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string d = readFile(dir / "out.m4a");
    const mp4::Box elst = mp4::find(d, {"moov", "trak", "edts", "elst"});
    ASSERT_TRUE(elst.found());
    const bool wide = d[elst.payload] == 1;
    // The edit list keeps the input's own length, odd or not, for all profiles. Only what FFmpeg
    // plays, checked further down, is rounded.
    EXPECT_EQ(mp4::bigEndianAt(d, elst.payload + 8, wide ? 8 : 4), uint64_t(p.length));

    const Media m = probe(dir / "out.m4a");
    ASSERT_TRUE(m.opened) << m.error;
    EXPECT_EQ(m.decodeErrors, 0);
    ASSERT_EQ(m.presented.size(), 2u);
    // True for HE and HE v2, whose tracks count in samples of the half-rate core.
    const bool core = std::string(p.profile) != "lc";
    // Rounds up to an even number for a half-rate track: 1 becomes 2, 2049 becomes 2050, and 1024
    // stays. LC expects the length as it is.
    const size_t expected = core ? size_t(p.length + 1) / 2 * 2 : size_t(p.length);
    EXPECT_EQ(m.presented[0].size(), expected);
    EXPECT_EQ(m.streamDuration, int64_t(expected));
    // Aligned: the decoded sweep follows the input's from its first sample.
    if (p.length >= 1000) {
        double corr = 0;
        // The stretch leaves out 200 samples at each end, which gives the search of 64 samples
        // either way room inside the signal. For the shortest length compared, 1022, that leaves
        // 622 samples to match.
        EXPECT_EQ(bestLag(x, 200, size_t(p.length) - 400, m.presented[0], -64, 64, &corr), 0);
        EXPECT_GT(corr, 0.8);
    }
}

// Every profile with every length, 27 cases. The lengths lie at and around one LC frame of 1024
// and one HE frame of 2048, with the two shortest inputs possible and an odd one of about a
// second. The profile pointers refer to string literals, so they stay valid after the function
// returns.
std::vector<LengthCase> lengthCases() {
    std::vector<LengthCase> cases;
    for (const char *profile : {"lc", "he", "hev2"})
        for (const int length : {1, 2, 1022, 1023, 1024, 2047, 2048, 2049, 44100 + 1})
            cases.push_back({profile, length});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cli, ExactLengths, testing::ValuesIn(lengthCases()),
                         [](const testing::TestParamInfo<LengthCase> &info) {
                             return std::string(info.param.profile) + "_" +
                                    std::to_string(info.param.length);
                         });

} // namespace
