// The nuboenc command's handling of bad input and faults: one-line messages,
// non-zero status, the other files of the run still encoded, and no partial
// or damaged files left behind, also after a signal or a full disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_media.h"
#include "support/cli_process.h"

using namespace clitest;

namespace {

// Writes 16-bit PCM with one tone per channel; length counts samples per channel, not seconds. The
// tones are 200 Hz apart starting at 300 Hz, so two channels carry 300 and 500 Hz and the ninth of
// nine carries 1900 Hz. A length of 0 gives a file with a header but no samples.
void writeWav(const std::string &path, int length, int channels = 2, int rate = 44100) {
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = rate;
    std::vector<double> freqs;
    for (int c = 0; c < channels; c++) freqs.push_back(300.0 + 200.0 * c);
    writeFixture(path, fixture, tones(freqs, length, rate));
}

// True for a directory as well as a file. Every failure of stat counts as absent, not only a
// missing name.
bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// Temporary files the command leaves beside its targets.
std::vector<std::string> leftovers(const std::string &dir) {
    std::vector<std::string> found;
    // The marker is searched for anywhere in the name and must stay in step with the names the
    // command gives its temporary files. Interrupt waits until such a file shows up, so it fails
    // if the two drift apart, whereas the checks for an empty list would still pass.
    for (const std::string &name : listDirectory(dir))
        if (name.find(".nuboenc-") != std::string::npos) found.push_back(name);
    return found;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. The checks
// for exactly one line therefore also require that the message ends with a newline.
size_t lineCount(const std::string &text) {
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// ---------------------------------------------------------------------------
// Inputs that cannot be encoded.

struct BadInput {
    // Does two jobs: it selects the branch that builds the input, and it becomes the suffix of the
    // test name, so it must be unique in the list and hold only characters GoogleTest accepts
    // there.
    const char *name;
    const char *file;
    const char *reason; // part of the message after the file name
};

// GoogleTest finds this overload through the argument's type, so it has to stay in the same
// namespace as the struct. Without it a failing case would be shown as a dump of the struct's
// bytes.
void PrintTo(const BadInput &c, std::ostream *os) {
    *os << c.name;
}

class BadInputs : public testing::TestWithParam<BadInput> {};

// Builds one unusable input, then runs the command on it twice, first with normal output and then
// with -Q. The case "missing" has no branch below, so its file is never created.
TEST_P(BadInputs, OneLineNamingTheFileAndNoOutput) {
    REQUIRE_CLI();
    const BadInput &p = GetParam();
    TempDir dir;
    const std::string name = p.name;
    if (name == "corrupt") {
        std::string junk(5000, '\0');
        // A fixed formula instead of random numbers gives the same bytes on every run. Only the
        // low byte is kept: i = 1 gives 7919 >> 3 = 989 = 0x3DD, stored as 0xDD, and i = 2 gives
        // 1979 = 0x7BB, stored as 0xBB.
        for (size_t i = 0; i < junk.size(); i++) junk[i] = char((i * 7919u) >> 3);
        writeFile(dir / p.file, junk);
    } else if (name == "truncatedHeader") {
        // The length 16 must be given because the literal contains zero bytes; without it the
        // string would end after the fifth byte. The data stops right after the "fmt " tag, before
        // that chunk's size and contents, so no sample format can be read from it.
        writeFile(dir / p.file, std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
    } else if (name == "text") {
        writeFile(dir / p.file, "just some words, not audio\n");
    } else if (name == "directory") {
        // The directory gets a .wav name, so the name alone does not give it away.
        ASSERT_EQ(mkdir((dir / p.file).c_str(), 0755), 0);
    } else if (name == "empty") {
        // A well-formed header followed by no samples: the file can be opened, and the error has
        // to come from its length being zero.
        writeWav(dir / p.file, 0);
    } else if (name == "nineChannels") {
        // FL FR FC LFE BL BR SL SR and a ninth channel without a speaker.
        writeWav(dir / p.file, 4000, 9);
    }
    const RunResult r = run(kCli, {dir / p.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 2u) << r.err; // the message and the summary
    const std::string expected = "nuboenc: " + (dir / p.file) + ": ";
    // rfind with position 0 can only match at the very start, so this is a "starts with" test. The
    // same idiom is used in the later tests.
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(p.reason), std::string::npos) << r.err;
    // Without -o the output goes beside the input with the extension replaced. Cutting at the
    // first dot gives the name to look for: "cut.wav" becomes "cut", and "cut.m4a" must not exist.
    const std::string base = std::string(p.file).substr(0, std::string(p.file).find('.'));
    EXPECT_FALSE(exists(dir / (base + ".m4a")));
    EXPECT_TRUE(leftovers(dir.path()).empty());

    // With -Q the summary line disappears but the error itself must stay, so two lines become one
    // and the status is unchanged.
    const RunResult quiet = run(kCli, {"-Q", dir / p.file});
    EXPECT_EQ(quiet.status, 1);
    EXPECT_EQ(lineCount(quiet.err), 1u) << quiet.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cli, BadInputs,
    testing::Values(BadInput{"missing", "nothere.wav", "No such file or directory"},
                    BadInput{"corrupt", "corrupt.wav", "cannot read audio"},
                    BadInput{"truncatedHeader", "cut.wav", "cannot read audio"},
                    BadInput{"text", "notes.txt", "cannot read audio"},
                    BadInput{"directory", "folder.wav", "is a directory"},
                    BadInput{"empty", "empty.wav", "contains no audio"},
                    BadInput{"nineChannels", "nine.wav", "cannot be carried by AAC elements"}),
    [](const testing::TestParamInfo<BadInput> &info) { return std::string(info.param.name); });

// A file cut short after its header was written: what is there is encoded,
// with a warning naming the file and how much is missing.
struct CutCase {
    const char *name;
    int format;
    const char *extension;
    // These must agree with format: the test multiplies channels by bytesPerSample to turn missing
    // samples into bytes, and a wrong value would cut a different length than cutSeconds says.
    int rate, channels, bytesPerSample;
    double cutSeconds; // removed from the end of the 8 s the header states
    bool standardInput;
};

void PrintTo(const CutCase &c, std::ostream *os) {
    *os << c.name;
}

class CutShort : public testing::TestWithParam<CutCase> {};

// Writes 8 s of audio, cuts the end off the finished file so that the header still states the full
// length, and encodes what is left. The run must succeed, warn once, and produce a stream exactly
// as long as the samples that remain.
TEST_P(CutShort, WarnsWithTheMissingLength) {
    REQUIRE_CLI();
    const CutCase &p = GetParam();
    TempDir dir;
    const std::string input = dir / (std::string("in.") + p.extension);
    FixtureDescription fixture;
    fixture.format = p.format;
    fixture.rate = p.rate;
    std::vector<double> freqs;
    for (int c = 0; c < p.channels; c++) freqs.push_back(300.0 + 200.0 * c);
    writeFixture(input, fixture, tones(freqs, 8 * p.rate, p.rate));
    // The audio is the file's last chunk: cutting the end removes samples.
    const long cutFrames = std::lround(p.cutSeconds * p.rate);
    struct stat st {};
    ASSERT_EQ(stat(input.c_str(), &st), 0);
    // For "wav16", 7.5 s at 44100 Hz is 330750 frames of 2 channels with 2 bytes each, so 1323000
    // bytes go and 22050 frames stay. For "wav24mono", 300000 frames of 3 bytes make 900000 bytes.
    // With a cut of 0 the size does not change.
    ASSERT_EQ(truncate(input.c_str(), st.st_size - cutFrames * p.channels * p.bytesPerSample), 0);

    // On standard input the same bytes arrive through a stream, whose end is only noticed when the
    // data runs out. The length stated in the header must still be compared with what was read.
    const RunResult r = p.standardInput
                            ? run(kCli, {"-Q", "-", "-o", dir / "out.m4a"}, "", readFile(input))
                            : run(kCli, {"-Q", input, "-o", dir / "out.m4a"});
    EXPECT_EQ(r.status, 0) << r.err;
    if (p.cutSeconds > 0) {
        char missing[32];
        // Uses the two decimals expected in the warning: 7.5 becomes "(7.50 s missing)" and 6.25
        // becomes "(6.25 s missing)". Both fit easily in the 32 bytes.
        std::snprintf(missing, sizeof missing, "(%.2f s missing)", p.cutSeconds);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        const std::string name = p.standardInput ? "standard input" : input;
        EXPECT_EQ(r.err.rfind("nuboenc: " + name + ": warning: ", 0), 0u) << r.err;
        // The warning has to give the length the header states as well as the part that is
        // missing.
        EXPECT_NE(r.err.find("8.00 s"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    } else {
        // The uncut file is the counter-check: a complete input must not trigger the warning.
        EXPECT_EQ(r.err, "");
    }
    const Media m = probe(dir / "out.m4a");
    // The duration is compared in samples and has to match exactly, 352800 - 330750 = 22050 for
    // "wav16". Samples that the encoder adds at the start or end must therefore not show up in the
    // stream's duration.
    EXPECT_EQ(m.streamDuration, 8 * p.rate - cutFrames);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CutShort,
    testing::Values(
        CutCase{"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 44100, 2, 2, 7.5, false},
        CutCase{"wav24mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, "wav", 48000, 1, 3, 6.25, false},
        CutCase{"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, "aiff", 44100, 2, 2, 7.5, false},
        CutCase{"wavStandardInput", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 44100, 2, 2, 7.5,
                true},
        CutCase{"whole", SF_FORMAT_WAV | SF_FORMAT_PCM_16, "wav", 44100, 2, 2, 0.0, false}),
    [](const testing::TestParamInfo<CutCase> &info) { return std::string(info.param.name); });

// A bad file among good ones: the others are still encoded.
TEST(CliFaults, OtherFilesOfTheRunAreStillEncoded) {
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "a.wav", 8000);
    writeFile(dir / "b.wav", "garbage, not a wave file at all");
    writeWav(dir / "c.wav", 8000);
    // The bad file stands between two good ones, so the run has to carry on after the failure as
    // well as keep what came before it.
    const RunResult r = run(kCli, {"-j", "2", dir / "a.wav", dir / "b.wav", dir / "c.wav"});
    // One failed file is enough for status 1, even though two outputs were written.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("b.wav: cannot read audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("2 files encoded, 1 failed"), std::string::npos) << r.err;
    EXPECT_TRUE(probe(dir / "a.m4a").opened);
    EXPECT_TRUE(probe(dir / "c.m4a").opened);
    EXPECT_FALSE(exists(dir / "b.m4a"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// Outputs that must not be written.

TEST(CliFaults, ExistingOutputIsKeptUnlessOverwriteIsGiven) {
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "song.wav", 8000);
    // Plain text stands in for the existing target, so any write to it shows when the contents are
    // compared, and a successful probe after the second run proves that it was replaced.
    writeFile(dir / "song.m4a", "precious");
    RunResult r = run(kCli, {dir / "song.wav"});
    // An existing target is a failure of that one file, status 1, and not a usage error, which
    // gives 2.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("song.m4a exists (use --overwrite)"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "song.m4a"), "precious");

    r = run(kCli, {"-Q", "--overwrite", dir / "song.wav"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(probe(dir / "song.m4a").opened);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(CliFaults, OutputThatIsTheInputIsRefusedEvenWithOverwrite) {
    REQUIRE_CLI();
    TempDir dir;
    // A WAV file named .m4a: its default output is the file itself.
    writeWav(dir / "odd.m4a", 8000);
    // The whole file is kept in memory so that the last check compares every byte, not just
    // whether the file still exists.
    const std::string before = readFile(dir / "odd.m4a");
    // --overwrite lifts the refusal of an existing target, so only the check that input and output
    // are the same file is left to protect the source.
    const RunResult r = run(kCli, {"--overwrite", dir / "odd.m4a"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is the input file"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(dir / "odd.m4a"), before);
}

TEST(CliFaults, UnwritableOutputDirectory) {
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "in.wav", 8000);
    // Several levels of the path are missing. The message must name the directory that cannot be
    // used, not the temporary file that could not be created in it.
    const std::string target = dir / "no/such/dir/out.m4a";
    const RunResult r = run(kCli, {dir / "in.wav", "-o", target});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("in.wav: cannot create a file in " + (dir / "no/such/dir")),
              std::string::npos)
        << r.err;
}

TEST(CliFaults, UsageErrorsStopBeforeAnyWork) {
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "a.wav", 4000);
    writeWav(dir / "b.wav", 4000);
    RunResult r = run(kCli, {dir / "a.wav", dir / "b.wav", "-o", dir / "one.m4a"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("give a directory"), std::string::npos) << r.err;
    r = run(kCli, {dir / "a.wav", "-o", dir / "a.mp3"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("-o " + (dir / "a.mp3") +
                         ": nuboenc writes MP4 to names ending in .m4a or .mp4, ADTS to .aac"),
              std::string::npos)
        << r.err;
    r = run(kCli, {dir / "a.wav", "-b", "96", "-q", "100"});
    EXPECT_EQ(r.status, 2);
    r = run(kCli, {dir / "a.wav", "--profile", "ssr"});
    EXPECT_EQ(r.status, 2);
    r = run(kCli, {dir / "a.wav", "--profile", "ltp", "--mpeg-version", "2"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(listDirectory(dir.path()).size(), 2u);
}

// Without an input file the command explains its usage and writes nothing,
// also when options were given and only the file was forgotten.
struct ForgottenInput {
    const char *name;
    std::vector<std::string> args;
};

void PrintTo(const ForgottenInput &c, std::ostream *os) {
    *os << c.name;
}

class NoInput : public testing::TestWithParam<ForgottenInput> {};

// The command runs inside an empty directory, so a file it created under a relative name such as
// song.m4a would be found by the last check.
TEST_P(NoInput, UsageMessageAndStatusTwo) {
    REQUIRE_CLI();
    TempDir dir;
    const RunResult r = run(kCli, GetParam().args, dir.path());
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("no input file given"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Usage: nuboenc"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--demo"), std::string::npos) << r.err;
    // The usage text goes to standard error here because it accompanies an error; standard output
    // stays free for encoded data.
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(listDirectory(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, NoInput,
                         testing::Values(ForgottenInput{"nothing", {}},
                                         ForgottenInput{"bitrate", {"-b", "96"}},
                                         ForgottenInput{"output", {"-o", "song.m4a"}},
                                         ForgottenInput{"quietOverwrite", {"-Q", "-y", "-j", "2"}},
                                         ForgottenInput{"raw", {"--raw", "--raw-rate", "48000"}}),
                         [](const testing::TestParamInfo<ForgottenInput> &info) {
                             return std::string(info.param.name);
                         });

// Bit rates: the perceptual engine meets every rate in range without a
// word; the classic engine says when it moves the rate; rates no stream can
// carry are refused with the valid range.
struct RateCase {
    const char *name;
    const char *engine;
    int channels;
    // Kept as text because it is handed to -b unchanged, which also allows fractions such as
    // "7.5".
    const char *kbps;
    int status;
    const char *message; // expected in standard error; "" for none at all
};

void PrintTo(const RateCase &c, std::ostream *os) {
    *os << c.name;
}

class Rates : public testing::TestWithParam<RateCase> {};

// Encodes half a second at 48000 Hz and checks three outcomes: silence when the rate is met, a
// single warning with status 0 when the engine moves it, and a single error with status 1 when no
// stream could carry it.
TEST_P(Rates, ReachedWarnedOrRefusedWithTheRange) {
    REQUIRE_CLI();
    const RateCase &p = GetParam();
    TempDir dir;
    writeWav(dir / "in.wav", 24000, p.channels, 48000);
    const RunResult r = run(
        kCli, {"-Q", "--engine", p.engine, "-b", p.kbps, dir / "in.wav", "-o", dir / "out.m4a"});
    EXPECT_EQ(r.status, p.status) << r.err;
    // Tests the first character, so the empty string means that standard error must be empty too.
    if (*p.message) {
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        // The message carries the input's name because the valid range depends on that file's
        // sample rate and channel count. For the same reason a refusal gives status 1 and not 2.
        EXPECT_EQ(r.err.rfind("nuboenc: " + (dir / "in.wav") + ": ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(p.message), std::string::npos) << r.err;
    } else {
        EXPECT_EQ(r.err, "");
    }
    // Ties the output to the status in both directions: a warning must not suppress the file, and
    // a refusal must not create one.
    EXPECT_EQ(exists(dir / "out.m4a"), p.status == 0);
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The cases sit on both sides of the limits. An AAC frame holds at most 6144 bits per channel for
// 1024 samples, which at 48000 Hz is 6144 * 48000 / 1024 = 288000 bit/s, so two channels reach 576
// kbit/s. Hence 576 passes and 577 is refused. At the lower end 16 passes and 15 is refused for
// two channels, and 8 passes and 7.5 is refused for one.
INSTANTIATE_TEST_SUITE_P(
    Cli, Rates,
    testing::Values(
        RateCase{"perceptual16", "perceptual", 2, "16", 0, ""},
        RateCase{"perceptual256", "perceptual", 2, "256", 0, ""},
        RateCase{"perceptualHighest", "perceptual", 2, "576", 0, ""},
        RateCase{"perceptualMonoLowest", "perceptual", 1, "8", 0, ""},
        RateCase{"classicInTable", "classic", 2, "128", 0, ""},
        RateCase{
            "classicHigh", "classic", 2, "256", 0,
            "warning: the classic engine cannot code 256 kbit/s at 48000 Hz; it aims at about"},
        RateCase{"classicLow", "classic", 2, "16", 0,
                 "warning: the classic engine cannot code 16 kbit/s at 48000 Hz; it aims at about"},
        RateCase{"aboveHighest", "perceptual", 2, "577", 1,
                 "577 kbit/s is more than 2 channels at 48000 Hz can carry; the valid range "
                 "there is 16 to 576 kbit/s"},
        RateCase{"farAbove", "classic", 2, "1000", 1,
                 "1000 kbit/s is more than 2 channels at 48000 Hz can carry; the valid range "
                 "there is 16 to 576 kbit/s"},
        RateCase{"belowLowest", "perceptual", 2, "15", 1,
                 "15 kbit/s is less than 2 channels at 48000 Hz can carry; the valid range "
                 "there is 16 to 576 kbit/s"},
        RateCase{"monoBelowLowest", "classic", 1, "7.5", 1,
                 "7.5 kbit/s is less than 1 channel at 48000 Hz can carry; the valid range "
                 "there is 8 to 288 kbit/s"}),
    [](const testing::TestParamInfo<RateCase> &info) { return std::string(info.param.name); });

// Messages are plain sentences; "128k" is a bit rate, and /dev/null an
// output (ADTS, discarded).
struct MessageCase {
    const char *name;
    std::vector<std::string> args; // after the input file
    int status;
    const char *message;
};

void PrintTo(const MessageCase &c, std::ostream *os) {
    *os << c.name;
}

class Messages : public testing::TestWithParam<MessageCase> {};

TEST_P(Messages, PlainSentences) {
    REQUIRE_CLI();
    const MessageCase &p = GetParam();
    TempDir dir;
    writeWav(dir / "in.wav", 8000);
    std::vector<std::string> args{dir / "in.wav"};
    // The cases are built before the temporary directory exists, so they write OUT where its path
    // is needed. Other arguments go through unchanged, and relative names such as out.mp3 resolve
    // in the temporary directory, where the command runs.
    for (const std::string &a : p.args) args.push_back(a == "OUT" ? dir / "out.m4a" : a);
    const RunResult r = run(kCli, args, dir.path());
    EXPECT_EQ(r.status, p.status) << r.err;
    // Successful cases look for their text too: -Q is not given, so the report on the encoded file
    // is part of standard error.
    EXPECT_NE(r.err.find(p.message), std::string::npos) << r.err;
    // Fragments of terse internal wording that must not reach the user, in successful cases as
    // well as failing ones.
    for (const char *raw : {"not in range", "->2", "unknown output type", "Run with --help"})
        EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    if (p.status != 0) {
        // Only in.wav is left.
        EXPECT_EQ(listDirectory(dir.path()).size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Messages,
    testing::Values(
        MessageCase{"profileUnknown",
                    {"--profile", "usac", "-o", "OUT"},
                    2,
                    "nuboenc: --profile usac: not a profile nuboenc codes; choose lc (Low "
                    "Complexity, the default), main, ltp, he, hev2 or auto\n"},
        MessageCase{"engineUnknown",
                    {"--engine", "fast", "-o", "OUT"},
                    2,
                    "nuboenc: --engine fast: not a coding engine; choose perceptual"},
        MessageCase{"bitrateWithK", {"-b", "128k", "-o", "OUT"}, 0, ", 128 kbit/s, bandwidth"},
        MessageCase{"bitrateWithUpperK", {"-b", "96K", "-o", "OUT"}, 0, ", 96 kbit/s, bandwidth"},
        MessageCase{"bitrateNotANumber",
                    {"-b", "12x", "-o", "OUT"},
                    2,
                    "nuboenc: -b 12x: not a bit rate; give kbit/s as a positive number, e.g. -b "
                    "128 or -b 128k\n"},
        MessageCase{"qualityNotANumber",
                    {"-q", "abc", "-o", "OUT"},
                    2,
                    "nuboenc: -q abc: not a quality factor; give a whole number from 10 to 500\n"},
        MessageCase{"qualityOutOfRange",
                    {"-q", "5", "-o", "OUT"},
                    2,
                    "nuboenc: -q 5: not a quality factor; give a whole number from 10 to 500\n"},
        MessageCase{"classicEngineWithHe",
                    {"--engine", "classic", "--profile", "he", "-o", "OUT"},
                    0,
                    "warning: --engine classic: HE-AAC codes its core with the perceptual engine; "
                    "the classic engine is not used\n"},
        MessageCase{
            "bandwidthFarBelowTheRates",
            {"-b", "128", "--bandwidth", "100", "-o", "OUT"},
            0,
            "warning: --bandwidth 100: the audio is cut at 100 Hz, where 128 kbit/s codes "},
        MessageCase{"bitrateInBits",
                    {"-b", "128000", "-o", "OUT"},
                    1,
                    "(-b takes kbit/s; for 128000 bit/s give -b 128)"},
        MessageCase{"devNull", {"-o", "/dev/null"}, 0, " -> /dev/null ("},
        MessageCase{"unknownExtension",
                    {"-o", "out.mp3"},
                    2,
                    "nuboenc: -o out.mp3: nuboenc writes MP4 to names ending in .m4a or .mp4, "
                    "ADTS to .aac, LOAS to .loas and LATM to .latm (or - for standard output); "
                    "give one of these, or --format\n"}),
    [](const testing::TestParamInfo<MessageCase> &info) { return std::string(info.param.name); });

// A profile that cannot take the input's channels says so before any word
// about the rate (which depends on the channels).
TEST(CliFaults, ParametricStereoRefusesOtherChannelCountsFirst) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    fixture.rate = 48000;
    writeFixture(dir / "in.wav", fixture,
                 tones({300.0, 500.0, 700.0, 900.0, 60.0, 1100.0}, 9600, 48000));
    for (const std::vector<std::string> &rate :
         {std::vector<std::string>{}, {"-b", "300"}, {"-b", "12"}}) {
        std::vector<std::string> args{dir / "in.wav", "--profile", "hev2", "-o", dir / "o.m4a"};
        args.insert(args.end(), rate.begin(), rate.end());
        const RunResult r = run(kCli, args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("the HE v2 profile takes two channels at"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("kbit/s"), std::string::npos) << r.err;
    }
}

// Formats libsndfile reads only from a file are refused on standard input
// with the formats it takes there.
TEST(CliFaults, StandardInputSaysWhichFormatsItTakes) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.flac", fixture, tones({440.0, 1010.0}, 20000, 44100));
    const RunResult r =
        run(kCli, {"-Q", "-", "-o", dir / "out.m4a"}, "", readFile(dir / "in.flac"));
    // The format is at fault only because of how it arrives, so this is a failure of the input,
    // status 1, and not a usage error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lineCount(r.err), 1u) << r.err;
    // The expected text stops at the opening parenthesis, so the detail that follows it can change
    // without breaking this test.
    EXPECT_EQ(r.err.rfind("nuboenc: standard input: standard input takes WAV, W64, AIFF, AU and "
                          "Ogg streams (or headerless PCM with --raw); give FLAC, CAF and other "
                          "formats as a file (",
                          0),
              0u)
        << r.err;
    EXPECT_FALSE(exists(dir / "out.m4a"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // The same file given by name is encoded.
    EXPECT_EQ(run(kCli, {"-Q", dir / "in.flac", "-o", dir / "out.m4a"}).status, 0);
}

// Runs the command with a pseudo-terminal as its standard output; `out`
// gets what reached the terminal.
RunResult runOnTerminal(const std::vector<std::string> &args, const std::string &cwd) {
    // If the terminal or the pipe cannot be set up, this untouched result is returned and no
    // command is started.
    RunResult result;
    // O_NOCTTY keeps the terminal from becoming the test program's controlling terminal, and
    // O_CLOEXEC keeps the command from inheriting this end.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The order matters: access has to be granted and the pair unlocked before the other end can
    // be opened in the child.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return result;
    // ptsname returns a pointer to a static buffer, so the name is copied at once.
    const std::string slaveName = ptsname(master);
    int err[2];
    // Both ends close when the command is executed. The copy made by dup2 does not inherit that
    // flag, so standard error stays open as descriptor 2 and is the command's only hold on the
    // pipe.
    if (pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = fork();
    if (pid == 0) {
        // Opened in the child only. The parent never holds this end.
        const int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
        // With /dev/null as standard input, a command that reads it meets the end at once and does
        // not wait for the test's own input.
        const int none = open("/dev/null", O_RDONLY);
        // _exit skips the exit handlers and the flushing of buffers copied from the test program,
        // which would otherwise run or print twice. 126 marks a failed setup and 127 a command
        // that could not be executed.
        if (slave < 0 || none < 0 || chdir(cwd.c_str()) != 0) _exit(126);
        dup2(none, 0);
        dup2(slave, 1);
        dup2(err[1], 2);
        // execv wants pointers to non-const characters but does not change them. The pointers
        // refer to kCli and args, which both outlive the call, and the list must end with a null
        // pointer.
        std::vector<char *> argv{const_cast<char *>(kCli.c_str())};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(kCli.c_str(), argv.data());
        _exit(127);
    }
    // The parent must give up its own write end; as long as it is open, reading the pipe would
    // never report the end and the loop below would not finish.
    close(err[1]);
    // Drain the terminal as well, so that a command writing to it cannot
    // block; standard error ends when the command does.
    for (bool open = true; open;) {
        pollfd fds[2] = {{err[0], POLLIN, 0}, {master, POLLIN, 0}};
        // A signal can interrupt poll, in which case revents holds nothing usable and the wait is
        // simply repeated.
        if (poll(fds, 2, -1) < 0) continue;
        char buffer[4096];
        // Only readable data counts here. Once the command has closed the terminal, this end
        // reports a hang-up, which is ignored because standard error decides when the loop ends.
        if (fds[1].revents & POLLIN) {
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) result.out.append(buffer, size_t(n));
        }
        // Any event leads to a read, since the end of a pipe may be reported as a hang-up without
        // POLLIN. The read then returns 0 and ends the loop.
        if (fds[0].revents) {
            const ssize_t n = read(err[0], buffer, sizeof buffer);
            if (n > 0)
                result.err.append(buffer, size_t(n));
            else
                open = false;
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Follows the shell's convention: the exit status as it is, or 128 plus the signal number if a
    // signal ended the command.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    close(err[0]);
    close(master);
    return result;
}

// Binary output to a terminal is refused, as compressors do; output to a
// file is not affected by the terminal.
struct TerminalCase {
    const char *name;
    std::vector<std::string> args;
    int status;
};

void PrintTo(const TerminalCase &c, std::ostream *os) {
    *os << c.name;
}

class Terminal : public testing::TestWithParam<TerminalCase> {};

// Standard output is a terminal in all cases; what differs is whether the encoded data would go
// there. The arguments use relative names because the command runs in the temporary directory.
TEST_P(Terminal, NoBinaryOnTheTerminal) {
    REQUIRE_CLI();
    const TerminalCase &p = GetParam();
    TempDir dir;
    writeWav(dir / "in.wav", 8000);
    const RunResult r = runOnTerminal(p.args, dir.path());
    EXPECT_EQ(r.status, p.status) << r.err;
    if (p.status == 2) {
        // Compared in full, so no other line may appear, and the demo has to be refused with the
        // same words as a real input.
        EXPECT_EQ(r.err, "nuboenc: -o - would write binary ADTS to the terminal; redirect "
                         "standard output to a file or a pipe, or give -o FILE\n");
        EXPECT_EQ(r.out, "");
        // Only in.wav is there, so the refusal came without creating a file.
        EXPECT_EQ(listDirectory(dir.path()).size(), 1u);
    } else {
        EXPECT_TRUE(probe(dir / "out.aac").opened);
    }
    // Nothing binary reached the terminal (an ADTS frame starts with 0xff).
    EXPECT_EQ(r.out.find('\xff'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Terminal,
    testing::Values(TerminalCase{"file", {"in.wav", "-o", "-"}, 2},
                    TerminalCase{"quietDemo", {"-Q", "--demo", "-o", "-"}, 2},
                    TerminalCase{"toAFile", {"-Q", "in.wav", "-o", "out.aac"}, 0}),
    [](const testing::TestParamInfo<TerminalCase> &info) { return std::string(info.param.name); });

// Two inputs of one run whose outputs name the same file, however spelled
// (or one output that is another input), stop the run before any work.
struct CollisionCase {
    const char *name;
    std::vector<std::string> args; // run in the directory; DIR is its path
    int status;
    const char *message;
};

void PrintTo(const CollisionCase &c, std::ostream *os) {
    *os << c.name;
}

class Collisions : public testing::TestWithParam<CollisionCase> {};

// Every case gets the same set of files, chosen so that the default outputs collide in different
// ways. a.wav and a.aiff share a stem and both lead to a.m4a, so only the spelling of the paths
// varies between those cases.
TEST_P(Collisions, SameFileIsRefusedUpFront) {
    REQUIRE_CLI();
    const CollisionCase &p = GetParam();
    TempDir dir;
    writeWav(dir / "a.wav", 4000);
    writeWav(dir / "b.wav", 4000);
    FixtureDescription aiff;
    aiff.format = SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    writeFixture(dir / "a.aiff", aiff, tones({500.0}, 4000, 44100));
    // There is deliberately no odd.wav beside it: the case naming both expects the collision
    // message, so that check has to come before inputs are opened.
    writeWav(dir / "odd.m4a", 4000); // a WAV file with an MP4 name
    // The directory must exist for sub/../a.aiff to resolve to a file at all.
    ASSERT_EQ(mkdir((dir / "sub").c_str(), 0755), 0);
    writeFile(dir / "kept.m4a", "old");
    // A hard link gives one file two names in the same directory. Comparing paths, even normalised
    // ones, cannot reveal that kept.m4a and linked.m4a are the same file; their identity on disk
    // can.
    ASSERT_EQ(link((dir / "kept.m4a").c_str(), (dir / "linked.m4a").c_str()), 0);
    writeWav(dir / "kept.wav", 4000);
    writeWav(dir / "linked.wav", 4000);
    const std::vector<std::string> before = listDirectory(dir.path());

    std::vector<std::string> args;
    // The absolute path is known only now, so the placeholder is replaced here. Only this exact
    // argument is recognised; any other use of DIR would be passed on literally.
    for (const std::string &a : p.args) args.push_back(a == "DIR/a.aiff" ? dir / "a.aiff" : a);
    const RunResult r = run(kCli, args, dir.path());
    EXPECT_EQ(r.status, p.status) << r.err;
    EXPECT_NE(r.err.find(p.message), std::string::npos) << r.err;
    if (p.status == 2) {
        // Exactly one line although -Q is not given: a run that stops up front prints no summary.
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_EQ(listDirectory(dir.path()), before);
        // The list of names would look the same if the file had been overwritten, so its contents
        // are checked too.
        EXPECT_EQ(readFile(dir / "kept.m4a"), "old");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Collisions,
    testing::Values(
        CollisionCase{"dotSlash",
                      {"-y", "a.wav", "./a.aiff"},
                      2,
                      "nuboenc: a.wav and ./a.aiff would both be written to ./a.m4a (the same "
                      "file); nothing encoded"},
        CollisionCase{"dotSlashWithoutOverwrite",
                      {"a.wav", "./a.aiff"},
                      2,
                      "would both be written to ./a.m4a (the same file)"},
        CollisionCase{
            "absoluteAndRelative", {"-y", "a.wav", "DIR/a.aiff"}, 2, "a.m4a (the same file)"},
        CollisionCase{"throughParent",
                      {"-y", "a.wav", "sub/../a.aiff"},
                      2,
                      "would both be written to sub/../a.m4a (the same file)"},
        CollisionCase{"sameInputTwice",
                      {"-y", "b.wav", "b.wav"},
                      2,
                      "b.wav and b.wav would both be written to b.m4a"},
        CollisionCase{"hardLinkedOutputs",
                      {"-y", "kept.wav", "linked.wav"},
                      2,
                      "kept.wav and linked.wav would both be written to linked.m4a (the same "
                      "file)"},
        CollisionCase{"outputIsAnotherInput",
                      {"-y", "odd.wav", "odd.m4a"},
                      2,
                      "odd.wav would be written to odd.m4a, which is the input odd.m4a of this "
                      "run; nothing encoded"},
        CollisionCase{"distinct", {"a.wav", "b.wav"}, 0, "2 files encoded"}),
    [](const testing::TestParamInfo<CollisionCase> &info) { return std::string(info.param.name); });

// A full disk: writes fail part-way (here through a file size limit); the
// partial file disappears and the existing target stays as it was.
TEST(CliFaults, WriteFailureLeavesNoPartialFile) {
    // The limit of 600000 / 20 = 30000 bytes applies to the command, not to the fixtures written
    // here. Spread over 3 s of audio it allows 80 kbit/s on average, so the output runs into it
    // part-way. One target exists beforehand and one does not, which covers both an MP4 and an
    // ADTS output.
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "long.wav", 3 * 44100);
    writeFile(dir / "long.m4a", "old");
    for (const char *out : {"long.m4a", "long.aac"}) {
        SCOPED_TRACE(out);
        const RunResult r =
            run(kCli, {"--overwrite", dir / "long.wav", "-o", dir / out}, "", "", 600000 / 20);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    // Checked after both rounds: --overwrite permits replacing the target, but only with a
    // complete file.
    EXPECT_EQ(readFile(dir / "long.m4a"), "old");
    EXPECT_FALSE(exists(dir / "long.aac"));
}

// The disk fills at every step of an MP4 run: while the frames are written,
// while the muxer moves the index before them, and while the gapless item is
// added (TagLib's rewrite, whose writes its own stream does not check). The
// limits are counted back from the size of the finished file.
struct DiskFullCase {
    const char *name;
    double share;      // the limit: this share of the finished file's size,
    long less;         // less this many bytes
    const char *stage; // the message's words for the step that fails; "" for none
};

void PrintTo(const DiskFullCase &c, std::ostream *os) {
    *os << c.name;
}

class DiskFull : public testing::TestWithParam<DiskFullCase> {};

TEST_P(DiskFull, CompleteFileOrNoneAndTheOldOneKept) {
    REQUIRE_CLI();
    const DiskFullCase &p = GetParam();
    TempDir dir;
    const int length = 3 * 44100;
    writeWav(dir / "in.wav", length);
    const RunResult whole = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "whole.m4a"});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const long size = static_cast<long>(readFile(dir / "whole.m4a").size());
    ASSERT_GT(size, 40000);
    const long limit = static_cast<long>(p.share * double(size)) - p.less;
    const std::string old = "an older encoding, to be kept unless a complete one replaces it";
    writeFile(dir / "kept.m4a", old);
    for (const char *target : {"new.m4a", "kept.m4a"}) {
        SCOPED_TRACE(target);
        const RunResult r =
            run(kCli, {"-Q", "-y", dir / "in.wav", "-o", dir / target}, "", "", limit);
        EXPECT_TRUE(leftovers(dir.path()).empty());
        if (*p.stage == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Media m = probe(dir / target);
            ASSERT_TRUE(m.opened) << m.error;
            EXPECT_EQ(m.decodeErrors, 0);
            EXPECT_EQ(m.streamDuration, length);
            ASSERT_EQ(m.pcm.size(), 2u);
            EXPECT_GE(m.pcm[0].size(), size_t(length));
            EXPECT_EQ(readFile(dir / target), readFile(dir / "whole.m4a"));
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(std::string(p.stage) + " " + (dir / target) + ": File too large"),
                  std::string::npos)
            << r.err;
        if (std::string(target) == "new.m4a")
            EXPECT_FALSE(exists(dir / target));
        else
            EXPECT_EQ(readFile(dir / target), old);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, DiskFull,
                         testing::Values(DiskFullCase{"firstBlock", 0.0, -4096, "cannot write"},
                                         DiskFullCase{"halfway", 0.5, 0, "cannot write"},
                                         DiskFullCase{"indexMoved", 1.0, 1600, "cannot complete"},
                                         DiskFullCase{"tagging", 1.0, 600, "cannot tag"},
                                         DiskFullCase{"taggingLate", 1.0, 100, "cannot tag"},
                                         DiskFullCase{"lastByte", 1.0, 1, "cannot tag"},
                                         DiskFullCase{"exactFit", 1.0, 0, ""},
                                         DiskFullCase{"room", 1.0, -4096, ""}),
                         [](const testing::TestParamInfo<DiskFullCase> &info) {
                             return std::string(info.param.name);
                         });

// The same under a shell's file-size limit, where the signal that a write
// beyond it raises is left at its default (which would end the process).
class SizeLimit : public testing::TestWithParam<const char *> {};

// The shell sets the limit and then replaces itself with the command through exec, so the status
// is the command's own. The argument after the script becomes $0, here the command's path, and the
// rest become $@, which keeps paths intact without further quoting.
TEST_P(SizeLimit, WriteBeyondTheLimitIsAnError) {
    REQUIRE_CLI();
    TempDir dir;
    // 10 s at 128 kbit/s would be 160000 bytes, while the limit is 100 * 512 = 51200.
    writeWav(dir / "long.wav", 10 * 44100);
    const std::string out = dir / GetParam();
    // 100 blocks of 512 bytes: far less than 10 s at 128 kbit/s.
    const RunResult r = run(
        "/bin/sh", {"-c", "ulimit -f 100; exec \"$0\" \"$@\"", kCli, dir / "long.wav", "-o", out});
    // Status 1 shows that the command lived on to report the error; death by the signal would give
    // a different status and no message.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("nuboenc: " + (dir / "long.wav") + ": cannot write "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("File too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0 files encoded, 1 failed"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(out));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, SizeLimit, testing::Values("out.m4a", "out.aac"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             // Drops "out." and leaves "m4a" or "aac", because a dot is not
                             // allowed in a test name.
                             return std::string(info.param).substr(4);
                         });

// Output names up to the longest the file system takes (255 bytes) are
// written, although the temporary file's name is longer than the final one.
struct LongNameCase {
    const char *name;
    size_t bytes;       // of the whole output name, with ".m4a"
    // Its length must divide bytes - 4 evenly, or the name overshoots. The two-byte filler
    // therefore goes with 254, 125 * 2 + 4, and could not make 255.
    const char *filler; // repeated to make it
    bool fits;
};

void PrintTo(const LongNameCase &c, std::ostream *os) {
    *os << c.name;
}

class LongNames : public testing::TestWithParam<LongNameCase> {};

// Builds a name of exactly the wanted length and encodes to it. The lengths from 239 to 255 are
// those where a temporary name made by adding to the final one could pass the limit although the
// final name fits.
TEST_P(LongNames, TemporaryNameFitsWhenTheFinalOneDoes) {
    REQUIRE_CLI();
    const LongNameCase &p = GetParam();
    TempDir dir;
    writeWav(dir / "in.wav", 4000);
    std::string name;
    while (name.size() + 4 < p.bytes) name += p.filler;
    name += ".m4a";
    // Guards the case table: a filler that does not fit the length stops the test here, before a
    // wrong length is tried.
    ASSERT_EQ(name.size(), p.bytes);
    const RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / name});
    if (p.fits) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(probe(dir / name).opened);
    } else {
        EXPECT_EQ(r.status, 1);
        // One byte too many has to surface as the system's own reason and not as a shortened name.
        EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
        EXPECT_FALSE(exists(dir / name));
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Cli, LongNames,
                         testing::Values(LongNameCase{"bytes239", 239, "n", true},
                                         LongNameCase{"bytes240", 240, "n", true},
                                         LongNameCase{"bytes250", 250, "n", true},
                                         LongNameCase{"bytes255", 255, "n", true},
                                         LongNameCase{"twoByteCharacters", 254, "\xc3\xa9", true},
                                         LongNameCase{"bytes256", 256, "n", false}),
                         [](const testing::TestParamInfo<LongNameCase> &info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// Signals: the run stops, removes its temporary files and exits non-zero;
// an existing target is untouched.

struct SignalCase {
    const char *name;
    int number;
};

void PrintTo(const SignalCase &c, std::ostream *os) {
    *os << c.name;
}

// Runs the command on half of a WAV stream, with the pipe left open so that
// it waits with its temporary file in place, and sends it `number`.
RunResult signalMidway(const std::string &wav, const std::string &dir, const std::string &target,
                       int number, const std::string &shell = "") {
    const std::vector<std::string> args{"--overwrite", "-", "-o", dir + "/" + target};
    std::vector<std::string> command = args;
    if (!shell.empty()) command.insert(command.begin(), {"-c", shell, kCli});
    Child child(shell.empty() ? kCli : "/bin/sh", command, dir);
    child.write(wav.substr(0, wav.size() / 2));
    bool started = false;
    for (int i = 0; i < 500 && !started; i++) {
        started = !leftovers(dir).empty();
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(started) << "no temporary output appeared";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.signal(number);
    if (!shell.empty()) {
        // An ignored signal changes nothing: the rest of the stream finishes
        // the run.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        child.write(wav.substr(wav.size() / 2));
        child.closeInput();
    }
    return child.wait();
}

class Interrupt : public testing::TestWithParam<SignalCase> {};

TEST_P(Interrupt, RemovesTemporaryFilesAndKeepsTargets) {
    REQUIRE_CLI();
    const int signalNumber = GetParam().number;
    TempDir dir;
    writeWav(dir / "in.wav", 2 * 44100);
    const std::string wav = readFile(dir / "in.wav");
    writeFile(dir / "kept.m4a", "old");

    for (const char *out : {"kept.m4a", "new.m4a"}) {
        SCOPED_TRACE(out);
        const RunResult r = signalMidway(wav, dir.path(), out, signalNumber);
        EXPECT_EQ(r.status, 128 + signalNumber) << r.err;
        EXPECT_NE(r.err.find("stopped, unfinished outputs removed"), std::string::npos) << r.err;
        EXPECT_TRUE(leftovers(dir.path()).empty());
    }
    EXPECT_EQ(readFile(dir / "kept.m4a"), "old");
    EXPECT_FALSE(exists(dir / "new.m4a"));
}

INSTANTIATE_TEST_SUITE_P(
    Cli, Interrupt,
    testing::Values(SignalCase{"sigint", SIGINT}, SignalCase{"sigterm", SIGTERM},
                    SignalCase{"sighup", SIGHUP}, SignalCase{"sigquit", SIGQUIT},
                    SignalCase{"sigusr1", SIGUSR1}, SignalCase{"sigusr2", SIGUSR2},
                    SignalCase{"sigalrm", SIGALRM}, SignalCase{"sigvtalrm", SIGVTALRM},
                    SignalCase{"sigprof", SIGPROF}, SignalCase{"sigxcpu", SIGXCPU},
                    SignalCase{"sigio", SIGIO}, SignalCase{"sigpwr", SIGPWR},
                    SignalCase{"sigrtmin", SIGRTMIN}, SignalCase{"sigrtmax", SIGRTMAX}),
    [](const testing::TestParamInfo<SignalCase> &info) { return std::string(info.param.name); });

// A signal the command was started with ignored (nohup ignores SIGHUP) stays
// ignored: the run goes on and completes.
TEST(CliSignals, SignalIgnoredAtStartStaysIgnored) {
    REQUIRE_CLI();
    TempDir dir;
    writeWav(dir / "in.wav", 2 * 44100);
    const std::string wav = readFile(dir / "in.wav");
    const RunResult r =
        signalMidway(wav, dir.path(), "out.m4a", SIGHUP, "trap '' HUP; exec \"$0\" \"$@\"");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(leftovers(dir.path()).empty());
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.streamDuration, 2 * 44100);
}

// Closed pipes: standard error read by `head` (alone, or with standard
// output, 2>&1) must not stop the work or leave files behind; ADTS to a
// closed standard output is a write error, reported with status 1.
struct PipeCase {
    const char *name;
    bool adts;         // -o - instead of three files to a directory
    PipeReader reader; // how much of each stream is read before it is closed
    int status;
    const char *message; // in standard error (when it is read to its end)
};

void PrintTo(const PipeCase &c, std::ostream *os) {
    *os << c.name;
}

class ClosedPipes : public testing::TestWithParam<PipeCase> {};

TEST_P(ClosedPipes, WorkGoesOnOrFailsWithoutDebris) {
    REQUIRE_CLI();
    const PipeCase &p = GetParam();
    TempDir dir;
    // ADTS runs code enough (about 160 kB) that the pipe's buffer cannot
    // take the whole stream before the reader closes it.
    const int length = p.adts ? 10 * 44100 : 44100;
    for (const char *name : {"a", "b", "c"}) writeWav(dir / (std::string(name) + ".wav"), length);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0755), 0);
    const std::vector<std::string> args =
        p.adts ? std::vector<std::string>{"a.wav", "-o", "-"}
               : std::vector<std::string>{"-j", "1", "a.wav", "b.wav", "c.wav", "-o", "out/"};
    const RunResult r = runIntoPipes(kCli, args, dir.path(), p.reader);
    EXPECT_EQ(r.status, p.status) << r.err;
    if (*p.message) {
        EXPECT_NE(r.err.find(p.message), std::string::npos) << r.err;
    }
    EXPECT_TRUE(leftovers(dir / "out").empty());
    EXPECT_EQ(listDirectory(dir.path()).size(), 4u); // the inputs and out/
    if (p.adts) {
        EXPECT_TRUE(listDirectory(dir / "out").empty());
        return;
    }
    for (const char *name : {"a", "b", "c"}) {
        SCOPED_TRACE(name);
        const Media m = probe(dir / ("out/" + std::string(name) + ".m4a"));
        ASSERT_TRUE(m.opened) << m.error;
        EXPECT_EQ(m.decodeErrors, 0);
        EXPECT_EQ(m.streamDuration, length);
    }
}

INSTANTIATE_TEST_SUITE_P(Cli, ClosedPipes,
                         testing::Values(
                             // nuboenc a.wav b.wav c.wav -o out/ 2>&1 | head -c 100
                             PipeCase{"bothIntoHead", false, PipeReader{100, -1, true}, 0, ""},
                             PipeCase{"errorIntoHead", false, PipeReader{-1, 100, false}, 0, ""},
                             PipeCase{"errorClosed", false, PipeReader{-1, 0, false}, 0, ""},
                             PipeCase{"adtsToClosedOutput", true, PipeReader{0, -1, false}, 1,
                                      "nuboenc: a.wav: cannot write standard output: Broken pipe"},
                             PipeCase{"adtsIntoHead", true, PipeReader{1000, -1, false}, 1,
                                      "nuboenc: a.wav: cannot write standard output: Broken pipe"},
                             PipeCase{"adtsAndErrorClosed", true, PipeReader{0, 0, false}, 1, ""}),
                         [](const testing::TestParamInfo<PipeCase> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
