// Speaker positions of the input channels and the order in which the
// encoder's channel elements carry them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

enum class Speaker {
    FrontLeft,
    FrontRight,
    FrontCenter,
    Lfe,
    BackLeft,
    BackRight,
    FrontLeftOfCenter,
    FrontRightOfCenter,
    BackCenter,
    SideLeft,
    SideRight,
    TopCenter,
    TopFrontLeft,
    TopFrontCenter,
    TopFrontRight,
    TopBackLeft,
    TopBackCenter,
    TopBackRight,
    Unknown
};

const char *speakerName(Speaker s);

// The channel order of a WAV file without a channel mask (the default
// WAVE_FORMAT_EXTENSIBLE masks for 1..8 channels; FL FR FC LFE BL BR for
// six). Counts above 8 get FL FR FC LFE BL BR SL SR followed by Unknown.
std::vector<Speaker> defaultWavLayout(int channels);
// The channel order of Ogg Vorbis and Opus streams.
std::vector<Speaker> vorbisLayout(int channels);

// How the encoder carries one input layout.
struct ElementPlan {
    // channelMap[i] = input slot of coded channel i, in the encoder's element
    // order: with more than two channels a single centre element (none with
    // NUBOENC_ELEMENTS_NO_CENTRE), then pairs, then a back centre single
    // element, then an LFE.
    std::vector<uint32_t> channelMap;
    bool useLfe = false;
    uint32_t elementFlags = 0; // NUBOENC_ELEMENTS_* for nuboEncSetChannelElements
    // AAC channel configuration 1..6 when the coded elements are those of a
    // standard configuration, 0 when a program config element has to
    // describe them (in the MP4 decoder configuration, or in every ADTS
    // frame).
    int channelConfiguration = 0;
    // Program config element (without the leading element id), filled when
    // channelConfiguration is 0.
    struct PceElement {
        bool isPair;
        int tag;
    };
    std::vector<PceElement> front, side, back;
    std::vector<int> lfeTags;
    uint64_t ffmpegMask = 0; // AV_CH_* bits of the input's speakers, 0 if unknown
    std::string description; // e.g. "5.1 (C, L R, Ls Rs, LFE)"
};

// Plans the coded element order of a layout. Returns false and sets
// `error` when AAC cannot carry it.
bool planElements(const std::vector<Speaker> &layout, ElementPlan &plan, std::string &error);

} // namespace host
