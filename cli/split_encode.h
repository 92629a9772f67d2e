// One long input coded on several threads: the input is cut into segments at
// frame boundaries, each segment is coded by its own encoder instance, and
// the frames are joined into one stream.
//
// Each segment's encoder starts kPreRollFrames (high efficiency:
// kHePreRollFrames) frames before the segment, fed the real earlier input, so
// that its filter bank, psychoacoustic model, block switching and rate
// control are warm when the segment begins; those frames are dropped. An
// encoder fed from the input of frame m (its first sample, m times the frame
// length) codes the frame that the single-threaded encoder numbers m + k as
// its frame k.
//
// Where two segments meet, the earlier segment's encoder runs on past the
// boundary, and the stream switches from it to the later one at the first
// frame p whose predecessor p - 1 both encoders coded with the same window
// sequence and shape in every channel: frame p of the later encoder was made
// to follow exactly that frame, so every transition of the joined stream is
// one an encoder made. Where no such frame comes within the overlap, the
// earlier encoder keeps going until one does (at worst to the end).
//
// High efficiency adds band replication (and parametric stereo), whose values
// a frame may code as differences to the frame before. The stream switches to
// the later encoder only at a frame p from which on a decoder holds what that
// encoder assumed: with q the latest frame up to p that the later encoder
// sent with the replication header (such a frame codes its values on their
// own, see NUBOENC_HE_HEADER_FRAMES), both encoders' frames q to p - 1 carry
// the same replication data bit for bit (frame p - 1 at least, whose time
// grid and sinusoids frame p continues). Segments then start on multiples of
// the header period, and each encoder starts on one too, so that it sends the
// header in the frames the single-threaded encoder does. Measured over music,
// castanets and panned noise with tones, HE and HE v2 at 22.05 to 48 kHz, 12
// to 64 kbit/s: an encoder started on the header period makes the
// single-threaded encoder's replication data from its fourth to sixth frame
// on, and without a rate (-q, at 44.1 kHz) its whole frames from the tenth
// (HE) or 27th (HE v2) on. With a rate, its core's rate control starts from a
// full reservoir at the finest step and takes about 50 frames to settle: with
// 12 frames of pre-roll the joined stream came out 0.1 to 1 % below the
// single-threaded rate with 4 segments of a 60 s input, up to 6 % with 8 of
// 30 s; with 60 frames within -1.5 to +1.3 %, mostly 0.5 %, without a bias.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "aac_encoder.h"
#include "pcm_source.h"

namespace cli {

// Frames coded before a segment's first frame and dropped: Low Complexity,
// and high efficiency (at least: it starts earlier, on a multiple of its
// header period).
constexpr int kPreRollFrames = 12;
constexpr int kHePreRollFrames = 60;
// Frames the earlier encoder codes past a segment boundary, where the join
// may happen.
constexpr int kOverlapFrames = 8;
// Frames a segment holds at least (high efficiency: as many as its
// pre-roll); shorter inputs get fewer segments.
constexpr int64_t kMinSegmentFrames = 40;
constexpr int64_t kHeMinSegmentFrames = kHePreRollFrames;

// Segments an input of `frames` frames of input is cut into for `jobs`
// threads (`he`: high efficiency): 1 when it is too short to gain anything.
int segmentCount(int64_t frames, unsigned jobs, bool he);

struct SplitSetup {
    // Frames of input: sample frames over the frame length, rounded up.
    int64_t frames = 0;
    int blocksPerFrame = 1; // encoder calls a frame takes (2 under high efficiency)
    int rateIndex = 0;      // sampling-frequency index of the (core's) frames
    bool adts = false;      // the encoder makes ADTS frames (else raw data blocks)
    // High efficiency: frames from one replication header to the next
    // (NUBOENC_HE_HEADER_FRAMES); 0 for the other object types.
    int headerFrames = 0;
    int segments = 2; // as segmentCount chose
    // A fresh encoder configured like the single-threaded one, and a fresh
    // source on the input positioned at its start (it must seek exactly).
    std::function<std::unique_ptr<AacEncoder>()> makeEncoder;
    std::function<std::unique_ptr<PcmSource>()> openSource;
    // Called from the coding threads with the count of frames of the
    // segments' own coded so far in all segments together.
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
