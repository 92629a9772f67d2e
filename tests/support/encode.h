// Drives the encoder through its public interface over a whole signal, for
// every object type, and checks the calling contract of its kind of stream
// on the way:
// - Main, Low Complexity and LTP (1, 2, 4): nothing on the first three
//   calls, then a frame on every call, on each of the first four calls
//   without samples and on none after; N input blocks give N + 1 frames.
// - High efficiency (5, 29): nothing on the first seven calls, then a frame
//   on every second call, one on each call without samples until the last
//   frame is out and none after; N samples per channel give
//   ceil((N + delay) / 2048) frames.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/aac_decoder.h"

namespace testenc {

struct Settings {
    uint32_t sampleRate = 44100;
    uint32_t channels = 2;
    uint32_t objectType = NUBOENC_LOW;
    uint32_t mpegVersion = NUBOENC_MPEG4;
    uint32_t outputFormat = NUBOENC_OUTPUT_ADTS;
    uint32_t inputFormat = NUBOENC_INPUT_FLOAT; // 1: int16, 3: int32 (<<8), 4: float
    uint32_t useTns = 0;
    uint32_t allowMidSide = 1;
    uint32_t useLfe = 1;
    uint32_t blockControl = 0;
    uint32_t bitRate = 0; // per channel
    uint32_t quality = 100;
    // 0: derived by the configuration, except under the classic engine
    // without a rate, which keeps the instance's default.
    uint32_t bandWidth = 0;
    uint32_t psyModelIndex = 0;       // 0: the classic engine, 1: the perceptual engine
    std::vector<uint32_t> channelMap; // empty: identity
    // The host's buffer for one frame; 0: the size nuboEncOpen announces.
    uint32_t outputBytes = 0;
    // Runs once the configuration is taken, before the decoder configuration
    // is read and the first block is coded: what a host writes into the
    // record then, or a configuration call of its own.
    std::function<void(nuboEncHandle, EncoderConfig *)> afterConfiguration;
    // Runs after every call that returned a frame, with the instance as that
    // call left it.
    std::function<void(nuboEncHandle, const std::vector<uint8_t> &frame)> onFrame;
};

// An instance closed at the end of its scope, for tests that drive the
// interface call by call.
struct Closer {
    void operator()(nuboEncHandle h) const { nuboEncClose(h); }
};
using Encoder = std::unique_ptr<EncoderInstance, Closer>;

struct Encoded {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config; // AudioSpecificConfig (MPEG-4 only)
    std::string contractError;   // first breach of the calling contract
    uint32_t maxOutputBytes = 0;
    int blocks = 0; // input blocks given
    // Written back by the configuration.
    uint32_t bandWidth = 0;
    uint32_t psyModelIndex = 0;
    double finalQuality = 0; // quality factor after the last frame
};

// Object types 5 and 29: band replication, frames of 2048 samples.
bool highEfficiency(uint32_t objectType);

// Encodes interleaved samples on the 16-bit scale (converted to the chosen
// input format), flushes, and checks the return values on the way.
Encoded encode(const Settings &settings, const std::vector<double> &interleaved);
// The same for per-channel signals of one length.
Encoded encodeChannels(const Settings &settings, const std::vector<std::vector<double>> &channels);

// Decodes a stream with FFmpeg's decoder: raw frames with their decoder
// configuration, ADTS frames on their own.
refdec::Decoded decode(const Settings &settings, const Encoded &stream,
                       const char *decoder = "aac");

} // namespace testenc
