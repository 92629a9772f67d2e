#include "segment_coder.h"

#include <stdexcept>

#include "output_file.h"

namespace cli {

SegmentCoder::SegmentCoder(std::unique_ptr<PcmSource> source, std::unique_ptr<AacEncoder> encoder,
                           int64_t firstFrame, int64_t warmFrom, int blocksPerFrame)
    : source_(std::move(source)), encoder_(std::move(encoder)), firstFrame_(firstFrame),
      warmFrom_(warmFrom), nextFrame_(firstFrame), firstBlock_(firstFrame * blocksPerFrame) {
    const size_t samples =
        static_cast<size_t>(kFrameLength) * static_cast<size_t>(source_->info().channels);
    if (source_->info().kind == SampleKind::Float)
        floats_.resize(samples);
    else
        ints_.resize(samples);
    if (firstBlock_ > 0 && !source_->seekTo(firstBlock_ * kFrameLength))
        throw std::runtime_error("cannot seek in the input");
}

bool SegmentCoder::codeUntil(int64_t end) {
    while (nextFrame_ < end)
        if (!codeOne()) return false;
    return true;
}

// One call without samples once the input has ended: the frame's size, 0
// when the call returned none, -1 once the encoder holds no more. Main, Low
// Complexity and LTP hold three blocks, which a fixed count of calls
// returns with the frame that completes the last block's overlap; high
// efficiency returns a frame on every call until the last is out.
int SegmentCoder::flushOnce() {
    const int calls = encoder_->timing().flushCalls;
    if (calls > 0 && flushCalls_ == calls) return -1;
    ++flushCalls_;
    const int bytes = encoder_->encode(nullptr, 0);
    return calls == 0 && bytes <= 0 ? -1 : bytes;
}

// Feeds the encoder until it returns one frame; false once the stream has
// ended.
bool SegmentCoder::codeOne() {
    const bool isFloat = !floats_.empty();
    for (;;) {
        if (interrupted()) throw std::runtime_error("interrupted");
        int bytes = 0;
        if (!sourceEnded_) {
            int64_t got = 0;
            while (got < kFrameLength) {
                const size_t offset =
                    static_cast<size_t>(got) * static_cast<size_t>(source_->info().channels);
                const int64_t n =
                    isFloat ? source_->readFloat(floats_.data() + offset, kFrameLength - got)
                            : source_->readInt24(ints_.data() + offset, kFrameLength - got);
                if (n <= 0) break;
                got += n;
            }
            samplesRead_ += got;
            if (got < kFrameLength) sourceEnded_ = true;
            if (got == 0) continue;
            const void *pcm = isFloat ? static_cast<const void *>(floats_.data())
                                      : static_cast<const void *>(ints_.data());
            bytes = encoder_->encode(pcm, static_cast<int>(got));
        } else {
            bytes = flushOnce();
            if (bytes < 0) return false;
        }
        if (bytes <= 0) continue;
        ++nextFrame_;
        frames_.emplace_back();
        frames_.back().bytes.assign(encoder_->frame(), encoder_->frame() + bytes);
        return true;
    }
}

const CodedFrame &SegmentCoder::readBack(int64_t index, bool adts, int rateIndex,
                                         bool replication) {
    CodedFrame &f = frame(index);
    if (!f.read) {
        f.known = readFrameWindows(f.bytes.data(), f.bytes.size(), adts, rateIndex, f.windows,
                                   replication ? &f.replication : nullptr);
        f.read = true;
    }
    return f;
}

// The counters survive, so inputEnd still answers afterwards, but frame and windowsOf must not be
// called again.
void SegmentCoder::release() {
    frames_.clear();
    frames_.shrink_to_fit();
    encoder_.reset();
    source_.reset();
}

} // namespace cli
