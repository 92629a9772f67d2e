// Where coded frames go: an MP4 file through libavformat, or a stream of
// ADTS, LOAS or LATM frames.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nuboenc.h"

// The host layer's ADTS framing (host/adts_framing.h); the MP4 module, which
// includes this header, does without it.
namespace host {
struct AdtsFraming;
} // namespace host

namespace cli {

class FrameSink {
public:
    virtual ~FrameSink() = default;
    // One coded frame. `pts` is the time of its first sample on the input's
    // time line in samples (the first frame, which only primes the decoder,
    // starts at -NUBOENC_DELAY, under high efficiency at -NUBOENC_HE_DELAY);
    // `duration` is the number of its samples that belong to the input (the
    // frame's length, less for the frame the input ends in, 0 for a frame of
    // only the silence after it).
    virtual void writeFrame(const uint8_t *data, int size, int64_t pts, int64_t duration) = 0;
    // Completes the stream (for MP4, writes the index). Throws on failure.
    virtual void finish() = 0;
    // A freeform item (under com.apple.iTunes) known only at the end, set
    // before finish(); streams without tags ignore it.
    virtual void setFreeform(const std::string &, const std::string &) {}
};

// Writes size bytes to the descriptor `fd`, whatever number of calls it
// takes; throws, naming the output `name`, when a write fails.
void writeAll(int fd, const std::string &name, const uint8_t *data, size_t size);

// Writes ADTS frames, as the encoder made them, to the descriptor `fd`.
std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name);

// Writes ADTS frames that the command builds itself around raw data blocks
// (see host/adts_framing.h): a header announcing channel configuration 0,
// then the program config element, then the block.
std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name, host::AdtsFraming framing);

// Frames raw data blocks in LATM (see host/latm.h): LOAS, or else
// AudioMuxElements with the StreamMuxConfig in band, every `configInterval`
// frames. `maxPayload` is the largest frame the encoder makes (the sink's
// buffer is set up for it once).
struct LatmFramingSetup {
    bool loas = true;
    std::vector<uint8_t> audioSpecificConfig;
    int configInterval = 1;
    size_t maxPayload = 0;
};
std::unique_ptr<FrameSink> makeLatmSink(int fd, std::string name, const LatmFramingSetup &setup);

struct CoverArt {
    std::vector<uint8_t> data;
    bool png = false;
    int width = 0, height = 0; // from the picture's header, 0 when unknown
};

struct Mp4Params {
    std::string muxer; // "ipod" for .m4a, "mp4" for .mp4
    uint32_t sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0; // AV_CH_* bits, 0 when unknown
    int profile = 1;          // AAC object type - 1
    // Input samples per frame, and the samples the first frames only prime
    // the decoder with (the edit list skips them).
    int frameSamples = NUBOENC_FRAME_LENGTH;
    int encoderDelay = NUBOENC_DELAY;
    // The track's clock, in ticks per second (0: sampleRate). A
    // high-efficiency track counts in its core's samples, at half the rate,
    // as players expect of it.
    uint32_t mediaTimescale = 0;
    std::vector<uint8_t> audioSpecificConfig;
    std::map<std::string, std::string> tags;
    // Freeform items under com.apple.iTunes (name -> text), written after
    // the muxer; iTunSMPB is added to them from the frames written.
    std::map<std::string, std::string> freeform;
    // Atoms the muxer has no key for (four-character code -> text), written
    // with the freeform items.
    std::map<std::string, std::string> atoms;
    const CoverArt *cover = nullptr;
};

// Writes an MP4 file to the descriptor `fd`, which must be seekable.
std::unique_ptr<FrameSink> makeMp4Sink(int fd, const Mp4Params &params, std::string name);

} // namespace cli
