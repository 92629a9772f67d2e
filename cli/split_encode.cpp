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

// Segments start, and later encoders begin coding, on multiples of this
// many frames: the replication header's period (see split_encode.h).
int64_t alignment(const SplitSetup &setup) {
    return std::max(1, setup.headerFrames);
}

// The frame numbers at which segments begin; [segments] is past the end.
std::vector<int64_t> segmentStarts(const SplitSetup &setup) {
    const int64_t step = alignment(setup);
    std::vector<int64_t> starts;
    for (int s = 0; s <= setup.segments; ++s) {
        const int64_t nominal = setup.frames * s / setup.segments;
        starts.push_back((nominal + step / 2) / step * step);
    }
    starts.back() = kToTheEnd;
    return starts;
}

// The frame the encoder of a segment that begins at `begin` starts on: the
// pre-roll before the frame that the segment's first follows, earlier to a
// multiple of the alignment.
int64_t firstCodedFrame(int64_t begin, const SplitSetup &setup) {
    const int64_t step = alignment(setup);
    const int64_t preRoll = setup.headerFrames > 0 ? kHePreRollFrames : kPreRollFrames;
    return std::max<int64_t>(0, begin - 1 - preRoll) / step * step;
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
        coders[size_t(s)] = std::make_unique<SegmentCoder>(
            setup.openSource(), setup.makeEncoder(), s == 0 ? 0 : firstCodedFrame(begin, setup),
            s == 0 ? 0 : begin - 1, setup.blocksPerFrame);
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
                errors[size_t(s)] = std::current_exception();
                failed = true;
            }
        });
    for (std::thread &t : threads) t.join();
    for (const std::exception_ptr &e : errors)
        if (e) std::rethrow_exception(e);
    return coders;
}

// A frame `coder` coded, read back; null when it did not code it or the
// frame does not read.
const CodedFrame *readBack(SegmentCoder &coder, int64_t frame, const SplitSetup &setup) {
    if (!coder.coded(frame)) return nullptr;
    const CodedFrame &f =
        coder.readBack(frame, setup.adts, setup.rateIndex, setup.headerFrames > 0);
    return f.known ? &f : nullptr;
}

bool sameWindows(SegmentCoder &a, SegmentCoder &b, int64_t frame, const SplitSetup &setup) {
    const CodedFrame *x = readBack(a, frame, setup), *y = readBack(b, frame, setup);
    return x && y && x->windows == y->windows;
}

bool sameReplication(const CodedFrame *x, const CodedFrame *y) {
    return x && y && x->replication.elements > 0 &&
           x->replication.elements == y->replication.elements &&
           x->replication.payload == y->replication.payload;
}

// Whether a decoder that read a's frames up to p - 1 holds the replication
// state that b coded frame p against (see split_encode.h).
bool replicationContinues(SegmentCoder &a, SegmentCoder &b, int64_t p, const SplitSetup &setup) {
    int64_t q = p;
    for (;; --q) {
        const CodedFrame *f = readBack(b, q, setup);
        if (!f) return false;
        if (f->replication.header) break;
    }
    for (int64_t t = std::min(q, p - 1); t < p; ++t)
        if (!sameReplication(readBack(a, t, setup), readBack(b, t, setup))) return false;
    return true;
}

// Whether the stream may take frame + 1 from b after frame from a.
bool mayJoin(SegmentCoder &a, SegmentCoder &b, int64_t frame, const SplitSetup &setup) {
    return sameWindows(a, b, frame, setup) &&
           (setup.headerFrames == 0 || replicationContinues(a, b, frame + 1, setup));
}

void take(SegmentCoder &coder, int64_t from, int64_t to, SplitResult &result) {
    for (int64_t f = from; f < to; ++f) result.frames.push_back(std::move(coder.frame(f).bytes));
}

} // namespace

int segmentCount(int64_t frames, unsigned jobs, bool he) {
    const int64_t most = frames / (he ? kHeMinSegmentFrames : kMinSegmentFrames);
    const int64_t count = std::min<int64_t>(jobs, most);
    return count < 2 ? 1 : static_cast<int>(count);
}

SplitResult encodeSplit(const SplitSetup &setup) {
    const std::vector<int64_t> starts = segmentStarts(setup);
    std::vector<std::unique_ptr<SegmentCoder>> owned = codeAllSegments(setup, starts);
    std::vector<SegmentCoder *> coders;
    for (auto &coder : owned) coders.push_back(coder.get());
    const std::vector<JoinedStretch> stretches =
        joinSegments(coders, starts, [&](size_t a, size_t b, int64_t frame) {
            return mayJoin(*coders[a], *coders[b], frame, setup);
        });
    SplitResult result;
    for (const JoinedStretch &s : stretches) {
        if (s.from > 0) result.seams.push_back(s.from);
        take(*coders[s.coder], s.from, s.to, result);
        coders[s.coder]->release();
    }
    result.inputFrames = coders[stretches.back().coder]->inputEnd();
    return result;
}

} // namespace cli
