// End-to-end tests of `nuboenc -j N` with one input: the input is coded in
// segments on several threads and joined into one stream, which must decode
// like the single-threaded one (same length, same alignment, about the same
// quality) and change window sequences only in ways a decoder allows; in
// HE-AAC and HE-AAC v2 it must also carry the single-threaded replication
// data. Inputs that cannot be cut, and several inputs, keep their
// single-threaded output.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../cli/frame_windows.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/band_meter.h"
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

Decode decodeOutput(const std::string &path, bool adts, int channels, int rate = kRate) {
    Decode d;
    if (adts) {
        const refdec::Decoded r =
            refdec::decode(framestart::splitAdts(readFile(path)), {}, rate, channels);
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
// High efficiency in segments (HE-AAC and HE-AAC v2): the joined stream
// carries, frame for frame, the replication data (and stereo parameters)
// of the single-threaded stream bit for bit, so that a decoder's
// replication state is the same everywhere; its core changes windows only
// where a decoder allows; it decodes without an error to the same length
// and timing, band by band at the single-threaded stream's levels; with -q
// it is the single-threaded stream itself.

constexpr int kHeFrame = NUBOENC_HE_FRAME_LENGTH;

struct HeSplitCase {
    const char *name;
    int channels, rate, seconds, jobs;
    bool adts;
    std::vector<std::string> options;
    bool identical; // no rate control: frame for frame the single-threaded stream
};

void PrintTo(const HeSplitCase &c, std::ostream *os) {
    *os << c.name;
}

// `seconds` of a melody of harmonic notes over a bass line (each channel
// its own, mixed into the others so that the pair has an image to
// describe), a tone high in the replicated band, noise swelling and
// fading, and castanets: bursts at irregular places and in the frames
// around each place a segment may begin (every half second), so that
// joins fall among attacks and short blocks. An even length, which MP4's
// clock of high efficiency (at half the rate) states exactly.
std::vector<std::vector<double>> heProgramme(int channels, int rate, int seconds) {
    const int length = rate * seconds + 776;
    std::vector<std::vector<double>> music;
    for (int c = 0; c < channels; c++) music.push_back(testsig::music(length, rate, 5 + 3 * c));
    std::vector<int> onsets;
    testsig::Random random(29);
    for (int at = 900; at < length - 3000; at += 2500 + static_cast<int>(random.next() % 6000))
        onsets.push_back(at);
    const int period = NUBOENC_HE_HEADER_FRAMES(rate) * kHeFrame;
    for (int at = period; at < length - 3000; at += period)
        for (int offset : {-2 * kHeFrame - 300, -700, 200}) onsets.push_back(at + offset);
    std::vector<std::vector<double>> out;
    for (int c = 0; c < channels; c++) {
        const std::vector<double> tone = testsig::sine(length, 0.29 * rate, rate, 1200.0);
        testsig::Noise noise(41u + static_cast<uint32_t>(c));
        std::vector<double> x(static_cast<size_t>(length));
        for (size_t i = 0; i < x.size(); i++) {
            const double swell =
                0.5 + 0.5 * std::sin(2 * M_PI * double(i) / rate * (0.3 + 0.1 * c));
            x[i] = music[size_t(c)][i] + 0.35 * music[size_t((c + 1) % channels)][i] + tone[i] +
                   900.0 * swell * noise.next();
        }
        for (int onset : onsets)
            for (int i = 0; i < 500 && onset + i < length; i++)
                x[size_t(onset + i)] += 14000.0 * noise.next() * std::exp(-i / 60.0);
        for (double &v : x) v /= 32768.0;
        out.push_back(x);
    }
    return out;
}

std::vector<std::vector<uint8_t>> framesOf(const std::string &path, bool adts) {
    if (adts) return framestart::splitAdts(readFile(path));
    return probe(path).packets;
}

// Every frame reads, its windows follow the frame before's in every
// channel (short blocks among them), and its replication data is the
// single-threaded frame's.
void expectSameReplication(const std::vector<std::vector<uint8_t>> &one,
                           const std::vector<std::vector<uint8_t>> &joined, bool adts, int rate) {
    ASSERT_EQ(joined.size(), one.size());
    const int rateIndex = GetSRIndex(uint32_t(rate / 2)); // the core's
    std::vector<cli::ChannelWindow> before, windows, theirs;
    int different = 0, firstDifferent = -1, shortFrames = 0;
    for (size_t f = 0; f < joined.size(); f++) {
        cli::ReplicationData mine, single;
        ASSERT_TRUE(cli::readFrameWindows(joined[f].data(), joined[f].size(), adts, rateIndex,
                                          windows, &mine))
            << "frame " << f;
        ASSERT_TRUE(
            cli::readFrameWindows(one[f].data(), one[f].size(), adts, rateIndex, theirs, &single))
            << "frame " << f;
        ASSERT_GT(mine.elements, 0) << "frame " << f;
        if (mine.payload != single.payload && different++ == 0) firstDifferent = int(f);
        for (size_t c = 0; c < windows.size() && c < before.size(); c++)
            EXPECT_TRUE(cli::windowMayFollow(before[c].sequence, windows[c].sequence))
                << "frame " << f << " channel " << c;
        shortFrames += windows[0].sequence == cli::kEightShort;
        before = windows;
    }
    EXPECT_EQ(different, 0) << "the first at frame " << firstDifferent;
    EXPECT_GT(shortFrames, 10);
}

// The frames at which the segments of an input of `frames` frames begin on
// `jobs` threads: equal shares, moved to the nearest multiple of the
// header period (as the manual says).
std::vector<int> nominalSeams(int frames, int jobs, int period) {
    std::vector<int> seams;
    for (int s = 1; s < jobs; s++)
        seams.push_back((frames * s / jobs + period / 2) / period * period);
    return seams;
}

struct SeamMeasure {
    double coreSnrOne = 1e9, coreSnrSplit = 1e9; // dB, worst channel
    double replicatedLevel = 0;                  // |split - single| dB, worst channel
};

// Around a seam (from two frames before it to two after the next header):
// the SNR of each decode against the input in the band the core codes, and
// the level difference between the two decodes in the replicated band.
// The LFE channel of 5.1 (the fourth) codes neither band.
SeamMeasure measureSeam(const std::vector<std::vector<double>> &input, const Decode &one,
                        const Decode &split, int seam, int period, int rate) {
    const bandmeter::BandMeter meter(rate, 1024);
    const size_t first = size_t(std::max(0, (seam - 2) * kHeFrame - NUBOENC_HE_DELAY));
    const size_t length = size_t(period + 4) * kHeFrame;
    const double coreTop = 0.1 * rate, replicated = 0.3 * rate, top = 0.45 * rate;
    SeamMeasure m;
    for (size_t c = 0; c < input.size(); c++) {
        if (input.size() == 6 && c == 3) continue;
        const std::vector<float> x(input[c].begin() + long(first),
                                   input[c].begin() + long(first + length));
        auto coreSnr = [&](const Decode &d) {
            std::vector<float> noise(length);
            for (size_t i = 0; i < length; i++)
                noise[i] = float(d.pcm[c][size_t(long(first + i) + d.delay)] / d.scale - x[i]);
            return 10 * std::log10(meter.energy(x, 0, length, 100, coreTop) /
                                   (meter.energy(noise, 0, length, 100, coreTop) + 1e-20));
        };
        m.coreSnrOne = std::min(m.coreSnrOne, coreSnr(one));
        m.coreSnrSplit = std::min(m.coreSnrSplit, coreSnr(split));
        const double e1 =
            meter.energy(one.pcm[c], size_t(long(first) + one.delay), length, replicated, top);
        const double e4 =
            meter.energy(split.pcm[c], size_t(long(first) + split.delay), length, replicated, top);
        m.replicatedLevel = std::max(m.replicatedLevel, std::fabs(10 * std::log10(e4 / e1)));
    }
    return m;
}

// Codes the case's input on one thread into `one` and on the case's
// threads into `split`.
void codeBoth(const HeSplitCase &p, const std::string &wav, const std::string &one,
              const std::string &split) {
    std::vector<std::string> single{"-Q", wav, "-o", one};
    std::vector<std::string> threads{"-Q", "-j", std::to_string(p.jobs), wav, "-o", split};
    single.insert(single.end(), p.options.begin(), p.options.end());
    threads.insert(threads.end(), p.options.begin(), p.options.end());
    RunResult r = run(kCli, single);
    ASSERT_EQ(r.status, 0) << r.err;
    r = run(kCli, threads);
    ASSERT_EQ(r.status, 0) << r.err;
}

size_t payloadBytes(const std::vector<std::vector<uint8_t>> &frames) {
    size_t bytes = 0;
    for (const auto &f : frames) bytes += f.size();
    return bytes;
}

class HeSegments : public testing::TestWithParam<HeSplitCase> {};

TEST_P(HeSegments, JoinedStreamCarriesTheSingleThreadedReplicationAndDecodesAlike) {
    REQUIRE_CLI();
    const HeSplitCase &p = GetParam();
    TempDir dir;
    const std::vector<std::vector<double>> input = heProgramme(p.channels, p.rate, p.seconds);
    const int length = int(input[0].size());
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
    fixture.rate = p.rate;
    writeFixture(dir / "in.wav", fixture, input);
    const std::string ext = p.adts ? ".aac" : ".m4a";
    const std::string onePath = dir / ("one" + ext), splitPath = dir / ("split" + ext);
    codeBoth(p, dir / "in.wav", onePath, splitPath);
    if (HasFatalFailure()) return;

    const std::string oneData = readFile(onePath), splitData = readFile(splitPath);
    const auto oneFrames = framesOf(onePath, p.adts), splitFrames = framesOf(splitPath, p.adts);
    expectSameReplication(oneFrames, splitFrames, p.adts, p.rate);
    if (p.identical) {
        EXPECT_TRUE(oneData == splitData); // tags included
    } else {
        // Coded in segments (each with its own reservoir), at the same rate.
        EXPECT_FALSE(oneData == splitData);
        EXPECT_NEAR(double(payloadBytes(splitFrames)) / double(payloadBytes(oneFrames)), 1.0, 0.01);
    }

    Decode one = decodeOutput(onePath, p.adts, p.channels, p.rate);
    Decode split = decodeOutput(splitPath, p.adts, p.channels, p.rate);
    EXPECT_EQ(split.errors, 0);
    ASSERT_EQ(split.pcm.size(), size_t(p.channels));
    ASSERT_EQ(one.pcm.size(), size_t(p.channels));
    EXPECT_EQ(split.pcm[0].size(), one.pcm[0].size());
    if (p.adts) {
        EXPECT_GE(split.pcm[0].size(), size_t(length + NUBOENC_HE_DELAY));
    } else {
        EXPECT_EQ(editList(splitData), editList(oneData));
        const Media m = probe(splitPath);
        EXPECT_EQ(m.streamDuration, length);
        ASSERT_EQ(m.tags.count("iTunSMPB"), 1u);
        EXPECT_EQ(m.tags.at("iTunSMPB"), probe(onePath).tags.at("iTunSMPB"));
    }
    // Aligned to the sample: the stream matches the input at the lag of the
    // single-threaded one (NUBOENC_HE_DELAY in ADTS, none in MP4), in the
    // middle of the input.
    const size_t middle = size_t(length / 2);
    one.delay = bestLag(input[0], middle, 8192, one.pcm[0], -4000, 4000);
    split.delay = bestLag(input[0], middle, 8192, split.pcm[0], -4000, 4000);
    EXPECT_EQ(split.delay, one.delay);
    EXPECT_NEAR(one.delay, p.adts ? NUBOENC_HE_DELAY : 0, 1);
    const int period = NUBOENC_HE_HEADER_FRAMES(p.rate);
    for (int seam : nominalSeams((length + kHeFrame - 1) / kHeFrame, p.jobs, period)) {
        const SeamMeasure m = measureSeam(input, one, split, seam, period, p.rate);
        EXPECT_GT(m.coreSnrSplit, m.coreSnrOne - 1.5) << "seam " << seam;
        EXPECT_LT(m.replicatedLevel, 1.0) << "seam " << seam;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, HeSegments,
    testing::Values(
        HeSplitCase{
            "he_quality_adts", 2, 44100, 14, 4, true, {"--profile", "he", "-q", "100"}, true},
        HeSplitCase{
            "hev2_quality_m4a", 2, 44100, 12, 3, false, {"--profile", "hev2", "-q", "80"}, true},
        HeSplitCase{"he_rate_adts", 2, 44100, 30, 4, true, {"--profile", "he", "-b", "48"}, false},
        HeSplitCase{"he_rate_m4a", 2, 48000, 30, 3, false, {"--profile", "he", "-b", "64"}, false},
        HeSplitCase{
            "he_rate_22050_adts", 2, 22050, 30, 2, true, {"--profile", "he", "-b", "32"}, false},
        HeSplitCase{
            "he_five_one_m4a", 6, 44100, 20, 2, false, {"--profile", "he", "-b", "120"}, false},
        HeSplitCase{
            "hev2_rate_adts", 2, 44100, 30, 4, true, {"--profile", "hev2", "-b", "24"}, false},
        HeSplitCase{
            "hev2_rate_m4a", 2, 32000, 30, 2, false, {"--profile", "hev2", "-b", "20"}, false},
        HeSplitCase{
            "hev2_rate_m4a_j4", 2, 44100, 30, 4, false, {"--profile", "hev2", "-b", "32"}, false}),
    [](const testing::TestParamInfo<HeSplitCase> &info) { return std::string(info.param.name); });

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
