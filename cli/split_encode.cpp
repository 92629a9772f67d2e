/*
 * Cuts an input into segments, codes them in parallel and joins the frames into one stream.
 * encodeSplit computes the starts, codeAllSegments runs one SegmentCoder per thread, and
 * joinSegments then picks the switching points. The join runs on the calling thread after the
 * workers have finished, and may itself make a coder go on, so the coders stay alive until their
 * frames are taken.
 */
#include "split_encode.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

#include "segment_coder.h"
#include "segment_join.h"

namespace cli {

namespace {

constexpr int64_t kToTheEnd = std::numeric_limits<int64_t>::max();

// The frame numbers at which segments begin; [segments] is past the end.
std::vector<int64_t> segmentStarts(int64_t blocks, int segments) {
    std::vector<int64_t> starts;
    // Multiplying before dividing spreads the remainder: 100 blocks in 3 segments start at 0, 33
    // and 66.
    for (int s = 0; s <= segments; ++s) starts.push_back(blocks * s / segments);
    starts.back() = kToTheEnd;
    return starts;
}

// Codes segment `s`: its pre-roll, its own frames, and the overlap past its
// end (the last segment to the end of the stream).
void codeSegment(SegmentCoder &coder, int64_t begin, int64_t end, bool last,
                 std::atomic<int64_t> &done, const SplitSetup &setup,
                 const std::atomic<bool> &failed) {
    // The last segment takes the limit as it is, since adding the overlap to it would overflow.
    const int64_t target = last ? kToTheEnd : end + kOverlapFrames;
    // Going one frame at a time lets a failure elsewhere stop this thread soon. Pre-roll and
    // overlap frames are coded but not reported as progress.
    for (int64_t frame = coder.heldEnd(); frame < target && !failed; ++frame) {
        if (!coder.codeUntil(frame + 1)) break;
        if (frame >= begin && frame < end && setup.progress) setup.progress(++done);
    }
}

std::vector<std::unique_ptr<SegmentCoder>> codeAllSegments(const SplitSetup &setup,
                                                           const std::vector<int64_t> &starts) {
    const int segments = setup.segments;
    std::vector<std::unique_ptr<SegmentCoder>> coders(static_cast<size_t>(segments));
    for (int s = 0; s < segments; ++s) {
        const int64_t begin = starts[size_t(s)];
        // A segment beginning at 100 is fed from block 87 and keeps frames from 99, because the
        // join compares the frame before the switch. This needs begin to be at least 13, which
        // kMinSegmentBlocks ensures for counts from segmentCount.
        const int64_t firstBlock = s == 0 ? 0 : begin - 1 - kPreRollFrames;
        coders[size_t(s)] = std::make_unique<SegmentCoder>(setup.openSource(), setup.makeEncoder(),
                                                           firstBlock, s == 0 ? 0 : begin - 1);
    }
    std::atomic<int64_t> done{0};
    std::atomic<bool> failed{false};
    std::vector<std::exception_ptr> errors(static_cast<size_t>(segments));
    std::vector<std::thread> threads;
    for (int s = 0; s < segments; ++s)
        threads.emplace_back([&, s] {
            try {
                codeSegment(*coders[size_t(s)], starts[size_t(s)], starts[size_t(s) + 1],
                            s == segments - 1, done, setup, failed);
            } catch (...) {
                // An exception leaving a thread would end the program, so it is stored in the
                // segment's own slot and rethrown after all threads are joined.
                errors[size_t(s)] = std::current_exception();
                failed = true;
            }
        });
    for (std::thread &t : threads) t.join();
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
    return coders;
}

// Windows that could not be read count as a disagreement, so no switch rests on them.
bool sameWindows(SegmentCoder &a, SegmentCoder &b, int64_t frame, const SplitSetup &setup) {
    const CodedFrame &x = a.windowsOf(frame, setup.adts, setup.rateIndex);
    const CodedFrame &y = b.windowsOf(frame, setup.adts, setup.rateIndex);
    return x.windowsKnown && y.windowsKnown && x.windows == y.windows;
}

void take(SegmentCoder &coder, int64_t from, int64_t to, SplitResult &result) {
    for (int64_t f = from; f < to; ++f) result.frames.push_back(std::move(coder.frame(f).bytes));
}

} // namespace

// 150 blocks allow 3 segments however many jobs there are; 79 blocks allow just one.
int segmentCount(int64_t blocks, unsigned jobs) {
    const int64_t most = blocks / kMinSegmentBlocks;
    const int64_t count = std::min<int64_t>(jobs, most);
    return count < 2 ? 1 : static_cast<int>(count);
}

SplitResult encodeSplit(const SplitSetup &setup) {
    const std::vector<int64_t> starts = segmentStarts(setup.blocks, setup.segments);
    std::vector<std::unique_ptr<SegmentCoder>> owned = codeAllSegments(setup, starts);
    std::vector<SegmentCoder *> coders;
    for (auto &coder : owned) coders.push_back(coder.get());
    const std::vector<JoinedStretch> stretches =
        joinSegments(coders, starts, [&](size_t a, size_t b, int64_t frame) {
            return sameWindows(*coders[a], *coders[b], frame, setup);
        });
    SplitResult result;
    for (const JoinedStretch &s : stretches) {
        if (s.from > 0) result.seams.push_back(s.from);
        take(*coders[s.coder], s.from, s.to, result);
        coders[s.coder]->release();
    }
    // The last stretch's coder has run to the end of the input, and its counters outlive release.
    result.inputFrames = coders[stretches.back().coder]->inputEnd();
    return result;
}

} // namespace cli
