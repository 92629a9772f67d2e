// End-to-end tests of `nuboenc -j N` with one input: the input is coded in
// segments on several threads and joined into one stream, which must decode
// like the single-threaded one (same length, same alignment, about the same
// quality) and change window sequences only in ways a decoder allows. Inputs
// that cannot be cut, and several inputs, keep their single-threaded output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/aac_decoder.h"
#include "support/cli_media.h"
#include "support/cli_process.h"
#include "support/frame_start.h"
#include "support/mp4_boxes.h"
#include "support/signals.h"

using namespace clitest;

namespace {

constexpr int kRate = 44100;
// 173 input blocks: four segments of the command's plan, which starts them
// at frames 0, 43, 86 and 129.
constexpr int kLength = 4 * kRate + 300;
const int kNominalSeams[] = {43, 86, 129};

// Castanets over a soft chord: decaying noise bursts at irregular places,
// and one burst right at each place where a segment begins, so that the
// joins fall among short blocks.
std::vector<std::vector<double>> castanets(int channels) {
    std::vector<int> onsets;
    testsig::Random random(17);
    for (int at = 700; at < kLength - 3000; at += 1500 + static_cast<int>(random.next() % 4000))
        onsets.push_back(at);
    for (int frame : kNominalSeams)
        for (int offset : {-1536, -200, 300}) onsets.push_back((frame - 1) * 1024 + offset);
    std::vector<std::vector<double>> out;
    for (int c = 0; c < channels; c++) {
        std::vector<double> x =
            testsig::chord(kLength, {220.0 * (c + 1), 330.0, 495.0}, kRate, 0.05);
        testsig::Noise noise(101u + static_cast<uint32_t>(c));
        for (int onset : onsets)
            for (int i = 0; i < 400 && onset + i < kLength; i++)
                x[size_t(onset + i)] += 0.5 * noise.next() * std::exp(-i / 50.0);
        out.push_back(x);
    }
    return out;
}

// The window sequence of each channel whose ics_info comes before any
// spectral data: a single channel element's, a pair's shared one (both
// channels), or the first channel of a pair with separate ones.
std::vector<int> leadingWindowSequences(const std::vector<uint8_t> &frame) {
    const framestart::LeadingWindow w = framestart::leadingWindow(frame, true);
    if (!w.parsed || (w.element != 0 && w.element != 1)) {
        ADD_FAILURE() << "frame starts with element " << w.element;
        return {};
    }
    if (w.commonWindow) return {w.sequence, w.sequence};
    return {w.sequence};
}

bool endsLong(int sequence) {
    return sequence == 0 || sequence == 3; // only long, long stop
}
bool startsLong(int sequence) {
    return sequence == 0 || sequence == 1; // only long, long start
}

// Every frame follows its predecessor legally in every channel read, and
// the stream has short blocks within two frames of every nominal seam.
void expectLegalWindows(const std::vector<std::vector<uint8_t>> &frames) {
    std::vector<std::vector<int>> sequences;
    for (const auto &frame : frames) sequences.push_back(leadingWindowSequences(frame));
    for (size_t f = 1; f < frames.size(); f++) {
        const size_t channels = std::min(sequences[f - 1].size(), sequences[f].size());
        for (size_t c = 0; c < channels; c++)
            EXPECT_EQ(endsLong(sequences[f - 1][c]), startsLong(sequences[f][c]))
                << "frame " << f << " channel " << c << ": sequence " << sequences[f][c]
                << " after " << sequences[f - 1][c];
    }
    for (int seam : kNominalSeams) {
        bool shortBlocks = false;
        for (int f = seam - 2; f <= seam + 2; f++) shortBlocks |= sequences[size_t(f)][0] == 2;
        EXPECT_TRUE(shortBlocks) << "no short blocks near frame " << seam;
    }
}

// SNR in dB, each channel of decoded[i + delay] against reference[i], over
// one-second windows (the worst channel of each window).
std::vector<double> secondBySecondSnr(const std::vector<std::vector<double>> &reference,
                                      const std::vector<std::vector<float>> &decoded, int delay,
                                      double scale) {
    std::vector<double> out;
    for (size_t first = 0; first + kRate <= size_t(kLength); first += kRate) {
        double worst = 1e9;
        for (size_t c = 0; c < reference.size(); c++) {
            double signal = 0, noise = 0;
            for (size_t i = first; i < first + kRate; i++) {
                const double x = reference[c][i];
                const double y = decoded[c][i + size_t(delay)] / scale;
                signal += x * x;
                noise += (x - y) * (x - y);
            }
            worst = std::min(worst, 10 * std::log10(signal / std::max(noise, 1e-20)));
        }
        out.push_back(worst);
    }
    return out;
}

struct Decode {
    std::vector<std::vector<float>> pcm;
    int errors = 0;
    int delay = 0;      // samples before the input's first
    double scale = 1.0; // full scale of pcm
};

Decode decodeOutput(const std::string &path, bool adts, int channels) {
    Decode d;
    if (adts) {
        const refdec::Decoded r =
            refdec::decode(framestart::splitAdts(readFile(path)), {}, kRate, channels);
        d.pcm = r.pcm;
        d.errors = r.errors;
        d.delay = 1024;
        d.scale = 32768.0;
        EXPECT_EQ(r.errors, 0) << path << ": " << r.firstError;
    } else {
        const Media m = probe(path);
        EXPECT_TRUE(m.opened) << m.error;
        d.pcm = m.pcm;
        d.errors = m.decodeErrors;
    }
    return d;
}

// The edit list of an MP4 file (its entries): equal in two files when their
// timing is.
std::string editList(const std::string &data) {
    return mp4::payloadOf(data, mp4::find(data, {"moov", "trak", "edts", "elst"}));
}

struct SplitCase {
    const char *name;
    int channels;
    bool adts;
    std::vector<std::string> options;
    // Coding without rate control has no state that outlasts the pre-roll:
    // the joined stream is the single-threaded one, frame for frame.
    bool identical;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
    *os << c.name;
}

class Segments : public testing::TestWithParam<SplitCase> {};

TEST_P(Segments, JoinedStreamDecodesLikeTheSingleThreadedOne) {
    REQUIRE_CLI();
    const SplitCase &p = GetParam();
    TempDir dir;
    const std::vector<std::vector<double>> input = castanets(p.channels);
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    fixture.rate = kRate;
    writeFixture(dir / "in.wav", fixture, input);
    const std::string ext = p.adts ? ".aac" : ".m4a";
    std::vector<std::string> single{"-Q", dir / "in.wav", "-o", dir / ("one" + ext)};
    std::vector<std::string> split{"-Q", "-j", "4", dir / "in.wav", "-o", dir / ("four" + ext)};
    single.insert(single.end(), p.options.begin(), p.options.end());
    split.insert(split.end(), p.options.begin(), p.options.end());
    RunResult r = run(kCli, single);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(kCli, split);
    ASSERT_EQ(r.status, 0) << r.err;

    const std::string oneData = readFile(dir / ("one" + ext));
    const std::string fourData = readFile(dir / ("four" + ext));
    if (p.adts) {
        const auto one = framestart::splitAdts(oneData), four = framestart::splitAdts(fourData);
        ASSERT_EQ(four.size(), one.size());
        expectLegalWindows(one);
        expectLegalWindows(four);
        if (p.identical) {
            EXPECT_TRUE(one == four);
        }
    } else {
        ASSERT_FALSE(editList(oneData).empty());
        EXPECT_EQ(editList(fourData), editList(oneData));
        const Media one = probe(dir / "one.m4a"), four = probe(dir / "four.m4a");
        EXPECT_EQ(four.streamDuration, kLength);
        EXPECT_EQ(four.streamDuration, one.streamDuration);
        ASSERT_EQ(one.tags.count("iTunSMPB"), 1u);
        EXPECT_EQ(four.tags.count("iTunSMPB") ? four.tags.at("iTunSMPB") : "",
                  one.tags.at("iTunSMPB"));
        if (p.identical) { // tags and ReplayGain included
            EXPECT_TRUE(oneData == fourData);
        }
    }

    const Decode one = decodeOutput(dir / ("one" + ext), p.adts, p.channels);
    const Decode four = decodeOutput(dir / ("four" + ext), p.adts, p.channels);
    EXPECT_EQ(four.errors, 0);
    ASSERT_EQ(four.pcm.size(), size_t(p.channels));
    ASSERT_EQ(one.pcm.size(), size_t(p.channels));
    EXPECT_EQ(four.pcm[0].size(), one.pcm[0].size());
    ASSERT_GE(four.pcm[0].size(), size_t(kLength + four.delay));
    // Aligned to the sample: a stretch around the second join matches the
    // input at the same lag as the single-threaded stream does.
    EXPECT_EQ(bestLag(input[0], 85 * 1024 - 4096, 8192, four.pcm[0], -1100, 2100), four.delay);

    const std::vector<double> snrOne = secondBySecondSnr(input, one.pcm, one.delay, one.scale);
    const std::vector<double> snrFour = secondBySecondSnr(input, four.pcm, four.delay, four.scale);
    const double worstOne = *std::min_element(snrOne.begin(), snrOne.end());
    for (size_t s = 0; s < snrFour.size(); s++) {
        EXPECT_GT(snrFour[s], worstOne - 1.0) << "second " << s;
        EXPECT_GT(snrFour[s], snrOne[s] - 1.5) << "second " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Segments,
    testing::Values(SplitCase{"perceptual_rate_adts", 2, true, {"-b", "128"}, false},
                    SplitCase{"perceptual_rate_m4a", 2, false, {}, false},
                    SplitCase{"perceptual_separate_windows_adts", 2, true, {"--no-midside"}, false},
                    SplitCase{"perceptual_mono_adts", 1, true, {"-b", "64"}, false},
                    SplitCase{"classic_rate_adts", 2, true, {"--engine", "classic"}, false},
                    SplitCase{"classic_rate_m4a", 2, false, {"--engine", "classic"}, false},
                    SplitCase{"perceptual_quality_adts", 2, true, {"-q", "100"}, true},
                    SplitCase{"classic_quality_m4a",
                              2,
                              false,
                              {"--engine", "classic", "-q", "100", "--replaygain"},
                              true}),
    [](const testing::TestParamInfo<SplitCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What stays on one thread: Main and LTP (whose predictors depend on all
// that came before), and inputs that cannot seek. Their output is the
// single-threaded output, byte for byte.

struct OneThreadCase {
    const char *name;
    std::vector<std::string> options;
    bool fromStandardInput;
    const char *note; // expected in the messages, or empty
};

void PrintTo(const OneThreadCase &c, std::ostream *os) {
    *os << c.name;
}

class OneThread : public testing::TestWithParam<OneThreadCase> {};

TEST_P(OneThread, OutputIsByteIdenticalToOneJob) {
    REQUIRE_CLI();
    const OneThreadCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = kRate;
    writeFixture(dir / "in.wav", fixture, castanets(2));
    const std::string wav = readFile(dir / "in.wav");
    std::string outputs[2];
    for (int jobs : {1, 4}) {
        const std::string out = dir / ("out" + std::to_string(jobs) + ".aac");
        std::vector<std::string> args{"-j", std::to_string(jobs), "-o", out};
        args.push_back(p.fromStandardInput ? "-" : dir / "in.wav");
        args.insert(args.end(), p.options.begin(), p.options.end());
        const RunResult r = run(kCli, args, "", p.fromStandardInput ? wav : "");
        ASSERT_EQ(r.status, 0) << r.err;
        if (jobs == 4 && *p.note) {
            EXPECT_NE(r.err.find(p.note), std::string::npos) << r.err;
        }
        outputs[jobs == 4] = readFile(out);
    }
    ASSERT_FALSE(outputs[0].empty());
    EXPECT_TRUE(outputs[0] == outputs[1]) << "-j 4 changed the output";
}

INSTANTIATE_TEST_SUITE_P(
    Cli, OneThread,
    testing::Values(
        OneThreadCase{"main", {"--profile", "main"}, false, "Main profile is coded on one thread"},
        OneThreadCase{"ltp", {"--profile", "ltp"}, false, "LTP profile is coded on one thread"},
        OneThreadCase{"standard_input", {}, true, ""}),
    [](const testing::TestParamInfo<OneThreadCase> &info) { return std::string(info.param.name); });

// Several inputs with -j are coded each whole on its own thread, as before:
// every output is the one that input gives alone.
TEST(CliParallel, SeveralInputsAreCodedWholeInParallel) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = kRate;
    std::vector<std::string> inputs;
    for (int i = 0; i < 3; i++) {
        inputs.push_back(dir / ("in" + std::to_string(i) + ".wav"));
        writeFixture(inputs.back(), fixture, castanets(i + 1));
    }
    ASSERT_EQ(mkdir((dir / "together").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "alone").c_str(), 0755), 0);
    std::vector<std::string> args{"-Q", "-j", "3", "-o", dir / "together"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    RunResult r = run(kCli, args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (const std::string &input : inputs) {
        r = run(kCli, {"-Q", "-j", "1", input, "-o", dir / "alone"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    for (int i = 0; i < 3; i++) {
        const std::string name = "in" + std::to_string(i) + ".m4a";
        const Media m = probe(dir / ("together/" + name));
        ASSERT_TRUE(m.opened) << m.error;
        EXPECT_EQ(m.channels, i + 1);
        EXPECT_EQ(m.streamDuration, kLength);
        EXPECT_EQ(m.decodeErrors, 0);
        EXPECT_TRUE(readFile(dir / ("together/" + name)) == readFile(dir / ("alone/" + name)))
            << name;
    }
}

} // namespace
