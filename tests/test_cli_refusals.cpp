// Inputs the nuboenc command refuses before it codes anything: more channels
// than the library opens, and cover pictures that are too large or are not
// the pictures they claim to be. Each refusal is one line naming the reason,
// a non-zero status and no output file.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>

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

// ---------------------------------------------------------------------------
// Cover pictures: at most 16 MiB (a larger one is refused before it is read,
// so that it cannot take memory many times its size), and a JPEG or PNG
// header that gives the picture's width and height.

// A PNG signature and image header (no pixel data; the container stores
// only the bytes): `width` x `height`, colour type `colour` at `depth` bits,
// padded with zeros to `size` bytes.
std::string png(uint32_t width, uint32_t height, int depth = 8, int colour = 6, size_t size = 0) {
    std::string d("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (const uint32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) d.push_back(char((v >> shift) & 0xff));
    d += {char(depth), char(colour), 0, 0, 0};
    d += std::string(4, '\0'); // the chunk's check sum
    if (d.size() < size) d.resize(size, '\0');
    return d;
}

// A JPEG start, an application segment, then a baseline frame header of
// `height` x `width` with three components (when `frame`), or else the
// start of the image data.
std::string jpeg(uint32_t height, uint32_t width, bool frame = true) {
    std::string d("\xff\xd8\xff\xe0\0\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20);
    if (frame) {
        d += std::string("\xff\xc0\0\x11\x08", 5);
        d += {char(height >> 8), char(height & 0xff), char(width >> 8), char(width & 0xff)};
        d += std::string("\x03\x01\x22\0\x02\x11\x01\x03\x11\x01", 10);
    } else {
        d += std::string("\xff\xda\0\x0c\x03\x01\0\x02\x11\x03\x11\0\x3f\0", 14);
    }
    return d + std::string("\xff\xd9", 2);
}

struct CoverCase {
    const char *name;
    std::string picture; // the file's bytes; "" for an empty file
    long sparseSize;     // > 0: a file of this size holding only the picture's bytes
    const char *message; // "" when the picture is taken
};

void PrintTo(const CoverCase &c, std::ostream *os) {
    *os << c.name;
}

class Covers : public testing::TestWithParam<CoverCase> {};

TEST_P(Covers, TakenOrRefusedBeforeAnyWork) {
    REQUIRE_CLI();
    const CoverCase &p = GetParam();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.wav", fixture, tones({440.0, 1010.0}, 8000, 44100));
    std::string cover = dir / "cover.img";
    if (std::string(p.name) == "endlessDevice") {
        cover = "/dev/zero";
    } else {
        writeFile(cover, p.picture);
        if (p.sparseSize > 0) {
            ASSERT_EQ(truncate(cover.c_str(), p.sparseSize), 0);
        }
    }
    const RunResult r = run(kCli, {"-Q", dir / "in.wav", "-o", dir / "out.m4a", "--cover", cover});
    if (*p.message == '\0') {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const Media m = probe(dir / "out.m4a");
        EXPECT_EQ(m.decodeErrors, 0);
        EXPECT_TRUE(m.hasCover);
        return;
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "nuboenc: cover " + cover + ": " + p.message + "\n");
    EXPECT_FALSE(exists(dir / "out.m4a"));
    EXPECT_TRUE(leftovers(dir.path()).empty());
}

const char kBadPngHeader[] =
    "not a readable PNG picture: its image header gives an impossible size or colour format";

INSTANTIATE_TEST_SUITE_P(
    Cli, Covers,
    testing::Values(
        CoverCase{"png", png(600, 600), 0, ""}, CoverCase{"jpeg", jpeg(600, 600), 0, ""},
        CoverCase{"pngOfTheLargestSize", png(3000, 3000, 8, 2, 16u << 20), 0, ""},
        CoverCase{"oneByteTooLarge", png(3000, 3000, 8, 2, (16u << 20) + 1), 0,
                  "16777217 bytes (16.0 MiB), more than the 16 MiB a cover picture may have"},
        CoverCase{"threeHundredMegabytes", png(3000, 3000), 300L << 20,
                  "300 MiB, more than the 16 MiB a cover picture may have"},
        CoverCase{"endlessDevice", "", 0, "more than the 16 MiB a cover picture may have"},
        CoverCase{"empty", "", 0, "not a JPEG or PNG picture"},
        CoverCase{"pngSignatureOnly", png(1, 1).substr(0, 8), 0,
                  "not a readable PNG picture: the image header (IHDR) that must follow the "
                  "signature is missing or cut short"},
        CoverCase{"pngHeaderCutShort", png(1, 1).substr(0, 24), 0,
                  "not a readable PNG picture: the image header (IHDR) that must follow the "
                  "signature is missing or cut short"},
        CoverCase{"pngZeroWidth", png(0, 600), 0, kBadPngHeader},
        CoverCase{"pngTooWide", png(0x80000000u, 600), 0, kBadPngHeader},
        CoverCase{"pngRgbOfFourBits", png(600, 600, 4, 2), 0, kBadPngHeader},
        CoverCase{"pngUnknownColourType", png(600, 600, 8, 5), 0, kBadPngHeader},
        CoverCase{"jpegStartOnly", jpeg(600, 600).substr(0, 3), 0,
                  "not a readable JPEG picture: no frame header with its width and height "
                  "before the image data"},
        CoverCase{"jpegDataBeforeFrame", jpeg(600, 600, false), 0,
                  "not a readable JPEG picture: no frame header with its width and height "
                  "before the image data"},
        CoverCase{"jpegFrameCutShort", jpeg(600, 600).substr(0, 27), 0,
                  "not a readable JPEG picture: its frame header is cut short"},
        CoverCase{"jpegZeroHeight", jpeg(0, 600), 0,
                  "not a readable JPEG picture: its frame header gives no size or an impossible "
                  "component count"},
        CoverCase{"jpegSegmentPastTheEnd", std::string("\xff\xd8\xff\xe0\x40\0JFIF", 10), 0,
                  "not a readable JPEG picture: no frame header with its width and height "
                  "before the image data"}),
    [](const testing::TestParamInfo<CoverCase> &info) { return std::string(info.param.name); });

// An input's own picture that cannot be taken is left out with a note; the
// input is still encoded.
TEST(CliCovers, InputPictureThatCannotBeTakenIsLeftOut) {
    REQUIRE_CLI();
    TempDir dir;
    FixtureDescription fixture;
    fixture.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    writeFixture(dir / "in.flac", fixture, tones({440.0, 1010.0}, 8000, 44100));
    {
        TagLib::FLAC::File file((dir / "in.flac").c_str());
        ASSERT_TRUE(file.isValid());
        auto *picture = new TagLib::FLAC::Picture;
        picture->setType(TagLib::FLAC::Picture::FrontCover);
        picture->setMimeType("image/jpeg");
        const std::string bytes = jpeg(600, 600, false);
        picture->setData(TagLib::ByteVector(bytes.data(), static_cast<unsigned>(bytes.size())));
        file.addPicture(picture);
        ASSERT_TRUE(file.save());
    }
    const RunResult r = run(kCli, {dir / "in.flac", "-o", dir / "out.m4a"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("nuboenc: " + (dir / "in.flac") +
                         ": the input's picture is left out: not a readable JPEG picture: no "
                         "frame header"),
              std::string::npos)
        << r.err;
    const Media m = probe(dir / "out.m4a");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_FALSE(m.hasCover);
    // Given --cover, the input's picture does not matter.
    writeFile(dir / "cover.png", png(600, 600));
    const RunResult given = run(
        kCli, {"-Q", "-y", dir / "in.flac", "-o", dir / "out.m4a", "--cover", dir / "cover.png"});
    EXPECT_EQ(given.status, 0) << given.err;
    EXPECT_EQ(given.err, "");
    EXPECT_TRUE(probe(dir / "out.m4a").hasCover);
}

} // namespace
