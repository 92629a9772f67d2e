// One encoder instance coding a stretch of a seekable input, from a chosen
// frame to wherever it is asked to go, keeping every frame it codes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "aac_encoder.h"
#include "frame_windows.h"
#include "pcm_source.h"

namespace cli {

struct CodedFrame {
    std::vector<uint8_t> bytes;
    bool read = false;  // the fields below read from the bytes yet
    bool known = false; // and the frame was read
    std::vector<ChannelWindow> windows;
    ReplicationData replication;
};

class SegmentCoder {
public:
    // Codes from frame `firstFrame` on (the source is moved to its first
    // input block; a frame takes `blocksPerFrame` blocks: 2 under high
    // efficiency) and takes the frames from `warmFrom` on as its own.
    // Frame numbers are those of the whole stream: the encoder's own frame
    // k is frame firstFrame + k.
    SegmentCoder(std::unique_ptr<PcmSource> source, std::unique_ptr<AacEncoder> encoder,
                 int64_t firstFrame, int64_t warmFrom, int blocksPerFrame);

    // Codes until frame `end` (exclusive) is held; returns false when the
    // stream ends before.
    bool codeUntil(int64_t end);
    // First frame coded, first one held as the coder's own, and the frame
    // after the last one coded.
    int64_t firstFrame() const { return firstFrame_; }
    int64_t heldBegin() const { return warmFrom_; }
    int64_t heldEnd() const { return nextFrame_; }
    bool holds(int64_t frame) const { return frame >= warmFrom_ && frame < nextFrame_; }
    // Whether it coded `frame` and still has it (nothing once released).
    bool coded(int64_t frame) const {
        return frame >= firstFrame_ && frame - firstFrame_ < static_cast<int64_t>(frames_.size());
    }
    // A coded frame; its fields are read on first request (rateIndex, adts:
    // as for readFrameWindows; the replication data only where `replication`).
    CodedFrame &frame(int64_t index) { return frames_[static_cast<size_t>(index - firstFrame_)]; }
    const CodedFrame &readBack(int64_t index, bool adts, int rateIndex, bool replication);
    // Sample frames read from the source, counted from the whole input's
    // start (valid once the source has ended).
    int64_t inputEnd() const { return firstBlock_ * kFrameLength + samplesRead_; }
    bool sourceEnded() const { return sourceEnded_; }
    // Releases what this coder holds once its frames are taken.
    void release();

private:
    bool codeOne();
    int flushOnce();

    std::unique_ptr<PcmSource> source_;
    std::unique_ptr<AacEncoder> encoder_;
    int64_t firstFrame_, warmFrom_, nextFrame_, firstBlock_;
    int64_t samplesRead_ = 0;
    bool sourceEnded_ = false;
    int flushCalls_ = 0;
    std::deque<CodedFrame> frames_;
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
};

} // namespace cli
