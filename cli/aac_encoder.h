// The library's encoder instance behind a small C++ interface, configured
// from the command line's choices.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "options.h"
#include "pcm_source.h"

namespace cli {

constexpr int kFrameLength = 1024;

// The bit rate (whole stream, bit/s) used when neither -b nor -q is given:
// 64 kbit/s per channel at 44.1 kHz and above (128 kbit/s for stereo),
// in proportion to the sampling rate below that; with `lfe`, one of the
// channels is an LFE channel and counts a quarter.
uint32_t defaultBitRate(uint32_t sampleRate, int channels, bool lfe);
// The default of high-efficiency streams: 24 kbit/s per channel (48 for
// stereo), an LFE channel a quarter of that.
uint32_t defaultHeBitRate(int channels, bool lfe);

// A bit rate in bit/s as kbit/s for messages: "128", "529.2".
std::string formatKbps(double bitsPerSecond);

// What the encoder was set up with, for notes and the summary.
struct EncoderSetup {
    uint32_t requestedBitRate = 0; // whole stream, bit/s; 0 in quality mode
    uint32_t steeringBitRate = 0;  // per channel, what the rate steering aims at
    uint32_t derivedBitRate = 0;   // per channel, as the configuration settled it
    uint32_t bandWidth = 0;        // Hz
    uint32_t quality = 0;
    std::string warning; // the asked rate cannot be met, or empty
};

// High efficiency: with or without parametric stereo (objectType 5 or 29).
inline bool highEfficiency(unsigned objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

// Whether the library takes `objectType` (MPEG-4) for `channels` at
// `sampleRate` and a whole-stream rate, without coding anything.
bool libraryTakes(unsigned objectType, uint32_t sampleRate, int channels, double bitsPerSecond);

class AacEncoder {
public:
    // Opens and configures an instance; throws std::runtime_error when the
    // library refuses.
    AacEncoder(uint32_t sampleRate, int channels, SampleKind kind, const Options &options,
               const std::vector<uint32_t> &channelMap, bool useLfe, uint32_t elementFlags,
               bool adts);
    ~AacEncoder();
    AacEncoder(const AacEncoder &) = delete;
    AacEncoder &operator=(const AacEncoder &) = delete;

    // Encodes one block of `frames` (at most 1024) sample frames; frames = 0
    // flushes. Returns the frame's size in bytes (0: no frame due); the frame
    // is in frame().
    int encode(const void *pcm, int frames);
    const unsigned char *frame() const { return output_.data(); }

    // The library's decoder configuration; empty for MPEG-2 streams.
    std::vector<uint8_t> decoderSpecificInfo() const;
    const EncoderSetup &setup() const { return setup_; }
    unsigned objectType() const { return objectType_; }
    // Input samples per coded frame (2048 for high efficiency, else 1024),
    // and how many samples a decoder's output lags the input.
    int frameSamples() const {
        return highEfficiency(objectType_) ? 2 * kFrameLength : kFrameLength;
    }
    int decoderDelay() const {
        if (objectType_ == NUBOENC_HE_AAC_V2) return NUBOENC_HE_V2_DELAY;
        return objectType_ == NUBOENC_HE_AAC ? NUBOENC_HE_DELAY : kFrameLength;
    }

private:
    nuboEncHandle handle_ = nullptr;
    int channels_;
    unsigned objectType_;
    std::vector<unsigned char> output_;
    EncoderSetup setup_;
};

} // namespace cli
