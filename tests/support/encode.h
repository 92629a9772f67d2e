// Drives the encoder through its public interface over a whole signal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testenc {

struct Settings {
    uint32_t sampleRate = 44100;
    uint32_t channels = 2;
    uint32_t objectType = 2;
    uint32_t mpegVersion = 0;
    uint32_t outputFormat = 1;
    uint32_t inputFormat = 4; // 1: int16, 3: int32 (<<8), 4: float
    uint32_t useTns = 0;
    uint32_t allowMidSide = 1;
    uint32_t useLfe = 1;
    uint32_t blockControl = 0;
    uint32_t bitRate = 0; // per channel
    uint32_t quality = 100;
    uint32_t bandWidth = 0;     // 0: the instance's default (index 0 without a rate), else derived
    uint32_t psyModelIndex = 0; // 0: the classic engine, 1: the perceptual engine
    std::vector<uint32_t> channelMap; // empty: identity
};

struct Encoded {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config; // AudioSpecificConfig (MPEG-4 only)
    std::string contractError;   // first breach of the calling contract
    uint32_t maxOutputBytes = 0;
    int blocks = 0;          // input blocks given
    double finalQuality = 0; // quality factor after the last frame
};

// Encodes interleaved samples on the 16-bit scale (converted to the chosen
// input format), flushes, and checks the return values on the way.
Encoded encode(const Settings &settings, const std::vector<double> &interleaved);

} // namespace testenc
