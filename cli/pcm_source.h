// A stream of interleaved PCM to be encoded: a file read through libsndfile,
// headerless PCM, the demo signal, or another source resampled.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/channel_layout.h"

namespace cli {

// How a source hands out its samples. The encoder takes both natively:
//  - Int24: int32_t holding 24-bit samples (full scale +-2^23), so that 8-,
//    16- and 24-bit input arrive exactly;
//  - Float: float on the 16-bit scale (full scale +-32768.0).
enum class SampleKind { Int24, Float };

struct StreamInfo {
    uint32_t sampleRate = 0;
    int channels = 0;
    SampleKind kind = SampleKind::Float;
    int64_t frames = -1;                     // sample frames in total, -1 when unknown (pipes)
    std::vector<host::Speaker> layout;       // speaker of each interleaved input slot
    bool layoutFromFile = false;             // true when the file itself named the speakers
    std::string description;                 // e.g. "WAV 24-bit"
    std::map<std::string, std::string> tags; // libavformat metadata keys
    // When the file holds less audio than its header states: the seconds
    // stated and the seconds there (frames); both -1 otherwise.
    double promisedSeconds = -1.0, heldSeconds = -1.0;
};

class PcmSource {
public:
    virtual ~PcmSource() = default;
    virtual const StreamInfo &info() const = 0;
    // Read up to `frames` sample frames into `out` (interleaved). Returns the
    // frames read; fewer than asked only at the end of the stream. Throws
    // std::runtime_error on a read error.
    virtual int64_t readInt24(int32_t *out, int64_t frames) = 0;
    virtual int64_t readFloat(float *out, int64_t frames) = 0;
    // Moves to sample frame `frame` so that the next read starts there, exactly;
    // returns false for a source that cannot (streams, lossy decoders).
    virtual bool seekTo(int64_t) { return false; }
};

} // namespace cli
