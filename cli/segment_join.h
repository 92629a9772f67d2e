// Where the joined stream of separately coded segments switches from one
// segment's coder to the next (see split_encode.h), written over any coder
// type so that the rule can be exercised with scripted coders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// A stretch of the joined stream: frames [from, to) of coder `coder`.
struct JoinedStretch {
    size_t coder;
    int64_t from, to;
};

// `coders[s]` codes segment s, which begins at frame starts[s]. A Coder
// offers:
//   bool codeUntil(int64_t end)  codes until frame end - 1 is held; false
//                                when the stream ends first
//   bool holds(int64_t frame)
//   int64_t heldEnd()            the frame after the last one held
//   void release()               drops what it holds (a coder passed over)
// and `agree(a, b, frame)` tells whether the stream may take frame + 1 from
// coder b after taking `frame` from coder a (the two coded `frame` with the
// same window sequence and shape in every channel, and under high
// efficiency a decoder holds the replication state b assumed). The stream
// takes frame p from the later coder only when the two agree on frame
// p - 1; until they do, the earlier coder goes on, and hands over to the
// latest segment that agrees (passing over the segments it outran). The
// stretches cover frames 0 .. end of stream, in order.
template <typename Coder, typename Agree>
std::vector<JoinedStretch> joinSegments(std::vector<Coder *> &coders,
                                        const std::vector<int64_t> &starts, Agree agree) {
    std::vector<JoinedStretch> stretches;
    const size_t count = coders.size();
    size_t active = 0;
    int64_t position = 0;
    for (size_t next = 1; next < count;) {
        Coder &from = *coders[active];
        size_t to = next;
        for (int64_t p = starts[next];; ++p) {
            if (!from.codeUntil(p)) { // the active coder reached the end first
                next = count;
                break;
            }
            while (to < count && !coders[to]->holds(p - 1)) coders[to++]->release();
            if (to == count) {
                next = count;
                break;
            }
            // The latest segment that agrees here, so that a coder that
            // has run long hands over as far on as it can.
            size_t agreeing = count;
            for (size_t c = count; c-- > to && agreeing == count;)
                if (coders[c]->holds(p - 1) && agree(active, c, p - 1)) agreeing = c;
            if (agreeing < count) {
                for (size_t c = to; c < agreeing; ++c) coders[c]->release();
                stretches.push_back({active, position, p});
                position = p;
                active = agreeing;
                next = agreeing + 1;
                break;
            }
        }
    }
    Coder &last = *coders[active];
    last.codeUntil(INT64_MAX);
    stretches.push_back({active, position, last.heldEnd()});
    return stretches;
}

} // namespace cli
