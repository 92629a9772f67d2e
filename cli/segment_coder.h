// One encoder instance coding a stretch of a seekable input, from a chosen
// input block to wherever it is asked to go, keeping the frames it codes
// from a chosen frame on.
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
    bool windowsRead = false; // windows below read from the bytes yet
    bool windowsKnown = false;
    std::vector<ChannelWindow> windows;
};

class SegmentCoder {
public:
    // Codes from input block `firstBlock` (the source is moved there) and
    // keeps the frames from `keepFrom` on. Frame numbers are those of the
    // whole stream: the encoder's own frame k is frame firstBlock + k.
    SegmentCoder(std::unique_ptr<PcmSource> source, std::unique_ptr<AacEncoder> encoder,
                 int64_t firstBlock, int64_t keepFrom);

    // Codes until frame `end` (exclusive) is held; returns false when the
    // stream ends before.
    bool codeUntil(int64_t end);
    // First frame held and the frame after the last one held.
    int64_t heldBegin() const { return keepFrom_; }
    int64_t heldEnd() const { return nextFrame_; }
    bool holds(int64_t frame) const { return frame >= keepFrom_ && frame < nextFrame_; }
    // A held frame; its windows are read on first request (rateIndex, adts:
    // as for readFrameWindows).
    CodedFrame &frame(int64_t index) { return frames_[static_cast<size_t>(index - keepFrom_)]; }
    const CodedFrame &windowsOf(int64_t index, bool adts, int rateIndex);
    // Sample frames read from the source, counted from the whole input's
    // start (valid once the source has ended).
    int64_t inputEnd() const { return firstBlock_ * kFrameLength + samplesRead_; }
    bool sourceEnded() const { return sourceEnded_; }
    // Releases what this coder holds once its frames are taken.
    void release();

private:
    bool codeOne();

    std::unique_ptr<PcmSource> source_;
    std::unique_ptr<AacEncoder> encoder_;
    int64_t firstBlock_, keepFrom_, nextFrame_;
    int64_t samplesRead_ = 0;
    bool sourceEnded_ = false;
    int flushCalls_ = 0;
    std::deque<CodedFrame> frames_;
    std::vector<int32_t> ints_;
    std::vector<float> floats_;
};

} // namespace cli
