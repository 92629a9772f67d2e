// Inputs the nuboenc command refuses before it codes anything: more channels
// than the library opens, and cover pictures that are too large or are not
// the pictures they claim to be. Each refusal is one line naming the reason,
// a non-zero status and no output file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/cli_media.h"
#include "support/cli_process.h"

using namespace clitest;

namespace {

bool exists(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> leftovers(const std::string &dir) {
    std::vector<std::string> found;
    for (const std::string &name : listDirectory(dir))
        if (name.find(".nuboenc-") != std::string::npos) found.push_back(name);
    return found;
}

// ---------------------------------------------------------------------------
// Channel counts: nuboEncOpen takes at most 48 channels, and the command says
// so (and takes --raw-channels up to that) instead of promising more.

struct ChannelCase {
    const char *name;
    int channels;
    bool raw;           // headerless PCM with --raw-channels, else a WAV file
    int status;         // expected exit status
    const char *reason; // part of the message
    bool countRefusal;  // the message is the channel-count refusal
};

void PrintTo(const ChannelCase &c, std::ostream *os) {
    *os << c.name;
}

class ChannelCounts : public testing::TestWithParam<ChannelCase> {};

TEST_P(ChannelCounts, RefusedAboveTheLibrarysLimit) {
    REQUIRE_CLI();
    const ChannelCase &p = GetParam();
    TempDir dir;
    std::vector<std::string> args{"-Q"};
    if (p.raw) {
        writeFile(dir / "in.raw", std::string(static_cast<size_t>(p.channels) * 2 * 2000, '\x01'));
        args.insert(args.end(),
                    {"--raw", "--raw-channels", std::to_string(p.channels), dir / "in.raw"});
    } else {
        FixtureDescription fixture;
        fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        std::vector<double> freqs;
        for (int c = 0; c < p.channels; c++) freqs.push_back(200.0 + 50.0 * c);
        writeFixture(dir / "in.wav", fixture, tones(freqs, 2000, 44100));
        args.push_back(dir / "in.wav");
    }
    args.insert(args.end(), {"-o", dir / "out.m4a"});
    const RunResult r = run(kCli, args);
    EXPECT_EQ(r.status, p.status) << r.err;
    EXPECT_NE(r.err.find(p.reason), std::string::npos) << r.err;
    // No count the library refuses is promised anywhere.
    EXPECT_EQ(r.err.find("at most 64"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("1 to 64"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("channels; AAC streams of this encoder carry at most") !=
                  std::string::npos,
              p.countRefusal)
        << r.err;
    EXPECT_FALSE(exists(dir / "out.m4a"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ChannelCounts,
    testing::Values(
        // 48 channels pass the count; no layout of speakers carries them.
        ChannelCase{"raw48", 48, true, 1, "cannot be carried by AAC elements", false},
        ChannelCase{"raw49", 49, true, 2, "--raw-channels: Value 49 not in range 1 to 48", false},
        ChannelCase{"raw64", 64, true, 2, "--raw-channels: Value 64 not in range 1 to 48", false},
        ChannelCase{"wav49", 49, false, 1,
                    "49 channels; AAC streams of this encoder carry at most 48", true},
        ChannelCase{"wav64", 64, false, 1,
                    "64 channels; AAC streams of this encoder carry at most 48", true}),
    [](const testing::TestParamInfo<ChannelCase> &info) { return std::string(info.param.name); });

TEST(CliChannels, HelpAndManualNameTheLimit) {
    REQUIRE_CLI();
    const RunResult r = run(kCli, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Channels of raw input, 1 to 48"), std::string::npos) << r.out;
}

} // namespace
