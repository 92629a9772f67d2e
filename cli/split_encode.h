// One long input coded on several threads: the input is cut into segments
// at frame boundaries, each segment is coded by its own encoder instance,
// and the frames are joined into one stream.
//
// Each segment's encoder starts kPreRollFrames frames before the segment,
// fed the real earlier input, so that its filter bank, psychoacoustic model,
// block switching and rate control are warm when the segment begins; those
// frames are dropped. An encoder fed from input block m codes the frame that
// the single-threaded encoder numbers m + k as its frame k.
//
// Where two segments meet, the earlier segment's encoder runs on past the
// boundary, and the stream switches from it to the later one at the first
// frame p whose predecessor p - 1 both encoders coded with the same window
// sequence and shape in every channel: frame p of the later encoder was made
// to follow exactly that frame, so every transition of the joined stream is
// one an encoder made. Where no such frame comes within the overlap, the
// earlier encoder keeps going until one does (at worst to the end).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aac_encoder.h"
#include "pcm_source.h"

namespace cli {

// Frames coded before a segment's first frame and dropped.
constexpr int kPreRollFrames = 12;
// Frames the earlier encoder codes past a segment boundary, where the join
// may happen.
constexpr int kOverlapFrames = 8;
// Input blocks a segment holds at least; shorter inputs get fewer segments.
constexpr int64_t kMinSegmentBlocks = 40;

// Segments an input of `blocks` input blocks is cut into for `jobs`
// threads: 1 when it is too short to gain anything.
int segmentCount(int64_t blocks, unsigned jobs);

struct SplitSetup {
    int64_t blocks = 0; // input blocks (of kFrameLength sample frames), the last may be partial
    int rateIndex = 0;  // sampling-frequency index of the stream
    bool adts = false;  // the encoder makes ADTS frames (else raw data blocks)
    int segments = 2;   // as segmentCount chose
    // A fresh encoder configured like the single-threaded one, and a fresh
    // source on the input positioned at its start (it must seek exactly).
    std::function<std::unique_ptr<AacEncoder>()> makeEncoder;
    std::function<std::unique_ptr<PcmSource>()> openSource;
    // Called from the coding threads with the count of input blocks coded
    // so far in all segments together.
    std::function<void(int64_t)> progress;
};

struct SplitResult {
    std::vector<std::vector<uint8_t>> frames; // the joined stream, frame by frame
    int64_t inputFrames = 0;                  // sample frames read
    std::vector<int64_t> seams;               // frame at which each join happened
};

// Codes the whole input as set up; throws std::runtime_error as the
// single-threaded path would (read errors, interruption, encoder failures).
SplitResult encodeSplit(const SplitSetup &setup);

} // namespace cli
