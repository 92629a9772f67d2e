// The tests' MP4 box reader over files put together byte by byte: nested
// boxes, 64-bit sizes, a last box that runs to the end, and sizes that do
// not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mp4_boxes.h"

namespace {

// Writes the low `bytes` bytes of v, most significant first, and drops any higher bits:
// bigEndian(4800, 4) gives 00 00 12 C0.
std::string bigEndian(uint64_t v, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; k--) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    return out;
}

// The size counts the 8 bytes of size and type as well as the payload, so box("trak", "t") states
// 9. The type must be four characters long for that sum to hold.
std::string box(const std::string &type, const std::string &payload) {
    return bigEndian(8 + payload.size(), 4) + type + payload;
}

// A 32-bit size of 1 says that the real size follows the type in 64 bits, which makes the header 4
// + 4 + 8 = 16 bytes.
std::string wideBox(const std::string &type, const std::string &payload) {
    return bigEndian(1, 4) + type + bigEndian(16 + payload.size(), 8) + payload;
}

TEST(Mp4Boxes, FindsNestedBoxesAndTheirPayloads) {
    // The explicit length 4 is needed: built from the literal alone, the string would end at its
    // first zero byte and be empty.
    const std::string elst = box("elst", std::string("\0\0\0\0", 4) + bigEndian(1, 4) +
                                             bigEndian(4800, 4) + bigEndian(1024, 4));
    const std::string file =
        box("ftyp", "M4A ") +
        box("moov", box("mvhd", "xx") + box("trak", box("tkhd", "") + box("edts", elst))) +
        box("mdat", "data");
    EXPECT_EQ(mp4::topLevelTypes(file), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    const mp4::Box found = mp4::find(file, {"moov", "trak", "edts", "elst"});
    ASSERT_TRUE(found.found());
    EXPECT_EQ(found.type, "elst");
    EXPECT_EQ(found.end - found.payload, 16u);
    // Offset 8 skips the four zero bytes and the 4-byte 1 before the 4800.
    EXPECT_EQ(mp4::bigEndianAt(file, found.payload + 8, 4), 4800u);
    EXPECT_EQ(mp4::payloadOf(file, found), elst.substr(8));
    // A path must name each level: edts lies inside trak, not directly in moov.
    EXPECT_FALSE(mp4::find(file, {"moov", "edts"}).found());
    EXPECT_FALSE(mp4::find(file, {"moov", "trak", "mdia"}).found());
    EXPECT_EQ(mp4::payloadOf(file, mp4::find(file, {"udta"})), "");
}

TEST(Mp4Boxes, ReadsWideSizesAndABoxToTheEnd) {
    // A 32-bit size of 0 means that the box runs to the end of the file, so mdat has to come last.
    const std::string file = box("ftyp", "M4A ") + wideBox("moov", box("trak", "t")) +
                             bigEndian(0, 4) + "mdat" + "rest of the file";
    EXPECT_EQ(mp4::topLevelTypes(file), (std::vector<std::string>{"ftyp", "moov", "mdat"}));
    const mp4::Box trak = mp4::find(file, {"moov", "trak"});
    ASSERT_TRUE(trak.found());
    EXPECT_EQ(mp4::payloadOf(file, trak), "t");
    const mp4::Box mdat = mp4::find(file, {"mdat"});
    ASSERT_TRUE(mdat.found());
    EXPECT_EQ(mdat.end, file.size());
    EXPECT_EQ(mp4::payloadOf(file, mdat), "rest of the file");
}

TEST(Mp4Boxes, SizesThatDoNotFitStopTheReading) {
    const std::string good = box("ftyp", "M4A ");
    // Past the end, below the header, a 64-bit size without its field.
    for (const std::string &bad : {bigEndian(100, 4) + "moov" + "short", bigEndian(7, 4) + "moov",
                                   bigEndian(1, 4) + "moov" + "1234"}) {
        const std::string file = good + bad;
        EXPECT_TRUE(mp4::topLevelTypes(file).empty());
        std::vector<mp4::Box> boxes;
        // readBoxes reports the failure but keeps the boxes read before it, whereas topLevelTypes
        // gives an empty list.
        EXPECT_FALSE(mp4::readBoxes(file, 0, file.size(), &boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].type, "ftyp");
        // A box before the one that does not read is still found.
        EXPECT_TRUE(mp4::find(file, {"ftyp"}).found());
        EXPECT_FALSE(mp4::find(file, {"moov"}).found());
    }
}

} // namespace
