// The fields of the configuration record that every encoding call reads
// afresh: a host may change them through the record between calls, without
// a configuration call. A call takes them once, at its start; the frame
// pipeline's steps and the coding engine read them from here. Everything
// else (the engine, the quality factor) is settled by the configuration.
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "nuboenc.h"

struct FrameSettings {
    uint32_t objectType;
    uint32_t mpegVersion;
    uint32_t useLfe;
    uint32_t useTns;
    uint32_t allowMidSide;
    uint32_t bandWidth;
    uint32_t blockControl;
    uint32_t inputFormat;
    uint32_t bitRate;
    uint32_t outputFormat;
    uint32_t channelMap[kMaxChannels];
};

inline FrameSettings takeFrameSettings(const EncoderConfig &config) {
    FrameSettings s;
    s.objectType = config.objectType;
    s.mpegVersion = config.mpegVersion;
    s.useLfe = config.useLfe;
    s.useTns = config.useTns;
    s.allowMidSide = config.allowMidSide;
    s.bandWidth = config.bandWidth;
    s.blockControl = config.blockControl;
    s.inputFormat = config.inputFormat;
    s.bitRate = config.bitRate;
    s.outputFormat = config.outputFormat;
    for (int i = 0; i < kMaxChannels; i++) s.channelMap[i] = config.channelMap[i];
    return s;
}
