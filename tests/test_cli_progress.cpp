// The command's progress line fits the terminal it is drawn on.
#include <gtest/gtest.h>

#include <string>

#include "../cli/progress.h"

namespace {

using cli::Progress;

// 26 characters, so with the 40-character name column and one space a full line takes 67.
const std::string kStatus = " 12.5%    48.3x  1:17 left";

TEST(CliProgress, WideTerminalsKeepTheNameColumn) {
    const std::string line = Progress::fitLine("song.wav", kStatus, 80);
    EXPECT_EQ(line, std::string("song.wav") + std::string(32, ' ') + " " + kStatus);
    const std::string longName(60, 'n');
    const std::string cut = Progress::fitLine(longName + ".wav", kStatus, 200);
    EXPECT_EQ(cut.substr(0, 3), "...");
    // The cut keeps the name's end, so the extension fills the column's last four characters.
    EXPECT_EQ(cut.substr(Progress::kNameWidth - 4, 4), ".wav");
    EXPECT_EQ(cut.size(), Progress::kNameWidth + 1 + kStatus.size());
}

TEST(CliProgress, NarrowTerminalsGetALineShorterThanTheirWidth) {
    const std::string name = "a rather long file name of an album track.flac";
    // 66 to 68 straddle the 67-character full line; the 46-character name is cut even at 80.
    for (int columns : {0, 1, 2, 10, 20, 27, 28, 30, 40, 50, 66, 67, 68, 79, 80}) {
        SCOPED_TRACE(columns);
        const std::string line = Progress::fitLine(name, kStatus, columns);
        // Strictly less leaves the last column free; widths 0 and 1 both demand an empty line.
        EXPECT_LT(line.size(), static_cast<size_t>(columns > 0 ? columns : 1));
        // The status is what a narrow line keeps first, the name's end next.
        if (static_cast<size_t>(columns) > kStatus.size() + 1) {
            EXPECT_EQ(line.substr(line.size() - kStatus.size()), kStatus);
        }
        // From 33 columns on, at least five characters remain for the name, enough for the dots
        // and two more.
        if (static_cast<size_t>(columns) > kStatus.size() + 6) {
            EXPECT_EQ(line.substr(0, 3), "...");
        }
    }
}

} // namespace
