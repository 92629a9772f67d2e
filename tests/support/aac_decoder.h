// FFmpeg's AAC decoder as the reference that every stream must satisfy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace refdec {

struct Decoded {
    int packets = 0;        // packets handed to the decoder
    int frames = 0;         // frames it returned
    int errors = 0;         // failed calls and messages logged at error level
    std::string firstError; // text of the first error
    int channels = 0;
    // The speaker (AVChannel) of each decoded channel, as the decoder names
    // it (AV_CHAN_NONE for one its layout does not place).
    std::vector<int> speakers;
    // Samples per channel of each frame returned.
    std::vector<int> frameSamples;
    int sampleRate = 0;
    int profile = -1;                    // FF_PROFILE_AAC_* of the stream
    std::vector<std::vector<float>> pcm; // per channel, on the 16-bit scale
};

// Decodes one stream frame by frame. With empty `config` the frames are
// ADTS; otherwise they are raw data blocks and `config` is the
// AudioSpecificConfig. `decoder` is "aac" or "aac_fixed".
Decoded decode(const std::vector<std::vector<uint8_t>> &frames, const std::vector<uint8_t> &config,
               int sampleRate, int channels, const char *decoder = "aac");

// Signal-to-noise ratio in dB of `decoded` against `reference`, comparing
// reference[i] with decoded[i + delay] over reference[first .. last).
double snr(const std::vector<double> &reference, const std::vector<float> &decoded, int delay,
           size_t first, size_t last);

} // namespace refdec
