#include "segment_coder.h"

#include <stdexcept>

#include "output_file.h"

namespace cli {

SegmentCoder::SegmentCoder(std::unique_ptr<PcmSource> source, std::unique_ptr<AacEncoder> encoder,
                           int64_t firstBlock, int64_t keepFrom)
    : source_(std::move(source)), encoder_(std::move(encoder)), firstBlock_(firstBlock),
      keepFrom_(keepFrom), nextFrame_(firstBlock) {
    const size_t samples =
        static_cast<size_t>(kFrameLength) * static_cast<size_t>(source_->info().channels);
    if (source_->info().kind == SampleKind::Float)
        floats_.resize(samples);
    else
        ints_.resize(samples);
    if (firstBlock > 0 && !source_->seekTo(firstBlock * kFrameLength))
        throw std::runtime_error("cannot seek in the input");
}

bool SegmentCoder::codeUntil(int64_t end) {
    while (nextFrame_ < end)
        if (!codeOne()) return false;
    return true;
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
            // The encoder holds three blocks: the calls without samples
            // return them and the frame that completes the last block's
            // overlap.
            if (flushCalls_ == encoder_->timing().flushCalls) return false;
            ++flushCalls_;
            bytes = encoder_->encode(nullptr, 0);
        }
        if (bytes <= 0) continue;
        if (nextFrame_++ >= keepFrom_) {
            frames_.emplace_back();
            frames_.back().bytes.assign(encoder_->frame(), encoder_->frame() + bytes);
        }
        return true;
    }
}

const CodedFrame &SegmentCoder::windowsOf(int64_t index, bool adts, int rateIndex) {
    CodedFrame &f = frame(index);
    if (!f.windowsRead) {
        f.windowsKnown =
            readFrameWindows(f.bytes.data(), f.bytes.size(), adts, rateIndex, f.windows);
        f.windowsRead = true;
    }
    return f;
}

void SegmentCoder::release() {
    frames_.clear();
    frames_.shrink_to_fit();
    encoder_.reset();
    source_.reset();
}

} // namespace cli
