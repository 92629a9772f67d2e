// The rule by which the command joins separately coded segments of one
// input, run over scripted coders whose window decisions are set per frame:
// where the stream switches coders, what an earlier coder does when the
// later one never agrees, and that the stream always covers every frame
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "../cli/segment_join.h"

using cli::JoinedStretch;

namespace {

constexpr int64_t kFrames = 400; // frames of the whole stream
constexpr int64_t kOverlap = 8;  // frames a coder codes past its segment

// A coder that holds frames from one before its segment to kOverlap past it
// (the last to the end), codes on when asked, and decides windows as
// scripted: a long window everywhere except in its `differs` ranges.
struct ScriptedCoder {
    int64_t first = 0, held = 0;
    std::vector<std::pair<int64_t, int64_t>> differs;
    bool released = false;

    bool codeUntil(int64_t end) {
        if (end > kFrames) {
            held = kFrames;
            return false;
        }
        held = std::max(held, end);
        return true;
    }
    bool holds(int64_t frame) const { return frame >= first && frame < held; }
    int64_t heldEnd() const { return held; }
    void release() { released = true; }
    int window(int64_t frame) const {
        for (const auto &range : differs)
            if (frame >= range.first && frame < range.second) return 2;
        return 0;
    }
};

struct JoinCase {
    const char *name;
    // Per segment after the first: frame ranges where its windows differ.
    std::vector<std::vector<std::pair<int64_t, int64_t>>> differs;
    std::vector<JoinedStretch> expected;
};

void PrintTo(const JoinCase &c, std::ostream *os) {
    *os << c.name;
}

class SegmentJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(SegmentJoin, SwitchesAtTheFirstFrameBothCodersAgreeOn) {
    const JoinCase &p = GetParam();
    const std::vector<int64_t> starts{0, 100, 200, 300, INT64_MAX};
    std::vector<ScriptedCoder> coders(4);
    for (size_t s = 0; s < coders.size(); s++) {
        coders[s].first = s == 0 ? 0 : starts[s] - 1;
        coders[s].held = s + 1 == coders.size() ? kFrames : starts[s + 1] + kOverlap;
        if (s > 0) coders[s].differs = p.differs[s - 1];
    }
    std::vector<ScriptedCoder *> pointers;
    for (auto &c : coders) pointers.push_back(&c);
    int comparisons = 0;
    const std::vector<JoinedStretch> stretches =
        cli::joinSegments(pointers, starts, [&](size_t a, size_t b, int64_t frame) {
            ++comparisons;
            EXPECT_TRUE(coders[a].holds(frame) && coders[b].holds(frame))
                << "frame " << frame << " compared but not held by " << a << " and " << b;
            return coders[a].window(frame) == coders[b].window(frame);
        });

    ASSERT_EQ(stretches.size(), p.expected.size());
    for (size_t i = 0; i < stretches.size(); i++) {
        EXPECT_EQ(stretches[i].coder, p.expected[i].coder) << "stretch " << i;
        EXPECT_EQ(stretches[i].from, p.expected[i].from) << "stretch " << i;
        EXPECT_EQ(stretches[i].to, p.expected[i].to) << "stretch " << i;
    }
    // Every frame once, each from a coder that holds it, and every switch
    // where the two coders agree on the frame before.
    int64_t next = 0;
    for (size_t i = 0; i < stretches.size(); i++) {
        const JoinedStretch &s = stretches[i];
        EXPECT_EQ(s.from, next);
        EXPECT_TRUE(coders[s.coder].holds(s.from) || s.from == s.to);
        EXPECT_TRUE(coders[s.coder].holds(s.to - 1));
        if (i > 0) {
            const size_t before = stretches[i - 1].coder;
            EXPECT_EQ(coders[before].window(s.from - 1), coders[s.coder].window(s.from - 1));
        }
        next = s.to;
    }
    EXPECT_EQ(next, kFrames);
    EXPECT_GT(comparisons, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cli, SegmentJoin,
    testing::Values(
        JoinCase{
            "all_agree", {{}, {}, {}}, {{0, 0, 100}, {1, 100, 200}, {2, 200, 300}, {3, 300, 400}}},
        // Segment 1 decided frames 99..102 otherwise: frame 104 is the first
        // whose predecessor both coded alike.
        JoinCase{"later_within_the_overlap",
                 {{{99, 103}}, {}, {}},
                 {{0, 0, 104}, {1, 104, 200}, {2, 200, 300}, {3, 300, 400}}},
        // Segment 2 never agrees within the overlap: segment 1 codes on
        // past it until frame 230.
        JoinCase{"earlier_coder_extends",
                 {{}, {{150, 229}}, {}},
                 {{0, 0, 100}, {1, 100, 230}, {2, 230, 300}, {3, 300, 400}}},
        // Segment 2 never agrees at all: segment 1 codes through it and
        // joins segment 3.
        JoinCase{"a_segment_passed_over",
                 {{}, {{0, 400}}, {}},
                 {{0, 0, 100}, {1, 100, 300}, {3, 300, 400}}},
        // Nothing after the first segment agrees: one coder makes the stream.
        JoinCase{"one_coder_to_the_end", {{{0, 400}}, {{0, 400}}, {{0, 400}}}, {{0, 0, 400}}}),
    [](const testing::TestParamInfo<JoinCase> &info) { return std::string(info.param.name); });

} // namespace
