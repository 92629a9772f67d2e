// Drives a high-efficiency encoder (object types 5 and 29) through its
// public interface over a whole signal, checking the calling contract on the
// way: nothing on the first seven calls, then a frame on every second call,
// and on every flush call until the last frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/aac_decoder.h"

namespace hetest {

struct Request {
    uint32_t objectType = 5;
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bitRate = 24000; // per channel
    uint32_t outputFormat = 0;
    uint32_t useLfe = 1;
    int lfeWrittenAfter = -1; // a useLfe written into the record after the configuration
};

struct Stream {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<uint8_t> config;
    std::string contractError; // first breach of the calling contract
    uint32_t bandWidth = 0;    // written back by the configuration
};

// Encodes per-channel signals (16-bit scale, float input).
Stream encode(const Request &r, const std::vector<std::vector<double>> &channels);
// Decodes with FFmpeg's decoder (raw streams with their configuration).
refdec::Decoded decode(const Request &r, const Stream &stream);

} // namespace hetest
