// The library's encoder instance behind a small C++ interface, configured
// from the command line's choices through the host layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/encoder.h"
#include "nuboenc.h"
#include "options.h"
#include "pcm_source.h"

namespace cli {

// Sample frames of one encoder call.
constexpr int kFrameLength = NUBOENC_FRAME_LENGTH;

using host::highEfficiency;

// What the encoder was set up with, for notes and the summary.
struct EncoderSetup : host::EncoderSetup {
    std::vector<std::string> warnings; // options that do not do what they say
};

class AacEncoder {
public:
    // Opens and configures an instance; throws std::runtime_error when the
    // library refuses.
    AacEncoder(uint32_t sampleRate, int channels, SampleKind kind, const Options &options,
               const std::vector<uint32_t> &channelMap, bool useLfe, uint32_t elementFlags,
               bool adts);
    AacEncoder(const AacEncoder &) = delete;
    AacEncoder &operator=(const AacEncoder &) = delete;

    // Encodes one block of `frames` (at most kFrameLength) sample frames;
    // frames = 0 flushes. Returns the frame's size in bytes (0: no frame
    // due); the frame is in frame().
    int encode(const void *pcm, int frames);
    const unsigned char *frame() const { return output_.data(); }
    // The largest frame encode() returns.
    size_t maxFrameBytes() const { return output_.size(); }

    // The library's decoder configuration; empty for MPEG-2 streams.
    std::vector<uint8_t> decoderSpecificInfo() const { return encoder_.decoderSpecificInfo(); }
    const EncoderSetup &setup() const { return setup_; }
    unsigned objectType() const { return encoder_.objectType(); }
    // Samples per frame, the decoder's delay, the calls that flush.
    host::FrameTiming timing() const { return encoder_.timing(); }

private:
    host::Encoder encoder_;
    std::vector<unsigned char> output_;
    EncoderSetup setup_;
};

} // namespace cli
