// One instance of the library, opened and configured from a host's
// settings: the one mapping of both hosts' choices (profile, engine, rate
// or quality, bandwidth, mid/side, TNS, blocks, MPEG version, layout) onto
// EncoderConfig.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/channel_layout.h"
#include "host/frame_timing.h"
#include "host/profiles.h"
#include "host/rate_rules.h"
#include "nuboenc.h"

namespace host {

// What a host does with a rate outside the range the library takes (see
// rateRange): refuse the stream, or code at the nearest rate it takes.
enum class OutOfRange { Refuse, Clamp };

struct RateRules {
    Rounding rounding = Rounding::Nearest;
    OutOfRange outOfRange = OutOfRange::Refuse;
};

struct EncoderSettings {
    unsigned objectType = NUBOENC_LOW;
    uint32_t mpegVersion = NUBOENC_MPEG4; // NUBOENC_MPEG4 or NUBOENC_MPEG2
    unsigned engine = kEnginePerceptual;
    bool midSide = true;
    bool tns = false;
    uint32_t blockControl = NUBOENC_BLOCKS_AUTO;
    uint32_t bandwidth = 0; // Hz; 0: derived from the rate
    uint32_t inputFormat = NUBOENC_INPUT_FLOAT;
    bool adts = false;
    // The rate of the whole stream in bit/s; 0 codes a variable rate set by
    // `quality` (10..500).
    double bitRate = 0.0;
    uint32_t quality = kDefaultQuality;
    RateRules rateRules;
    // The coded element order (see planElements): channelMap[i] is the
    // input slot of coded channel i.
    std::vector<uint32_t> channelMap;
    bool useLfe = false;
    // NUBOENC_ELEMENTS_* flags for nuboEncSetChannelElements; unset leaves
    // the library's default element order.
    std::optional<uint32_t> elementFlags;
};

// Why a configuration was not taken.
enum class Refusal {
    None,
    RateRange,      // the rate lies outside rateRange (OutOfRange::Refuse)
    Configuration,  // nuboEncSetConfiguration refused
    ChannelElements // nuboEncSetChannelElements refused
};

// What the encoder was set up with.
struct EncoderSetup {
    uint32_t requestedBitRate = 0; // whole stream, bit/s; 0 in quality mode
    uint32_t askedBitRate = 0;     // per channel, as shared out before any clamp
    uint32_t steeringBitRate = 0;  // per channel, what the rate steering aims at
    uint32_t derivedBitRate = 0;   // per channel, as the configuration settled it
    uint32_t bandWidth = 0;        // Hz
    uint32_t quality = 0;
    RateRange range;      // the rates the library takes for the stream
    bool clamped = false; // the asked rate was moved into the range
};

// "the encoder cannot be opened for 2 channels at 44100 Hz"
std::string openRefusal(int channels, uint32_t sampleRate);
// Why the library refuses a profile for an input ("the HE profile takes
// 22050, ... Hz with at most 8 channels, not 9 at 44100 Hz"), or the
// generic kConfigurationRefused for the others.
std::string profileRefusal(unsigned objectType, int channels, uint32_t sampleRate);
// The input rates of high-efficiency streams, as messages list them.
extern const char *const kHighEfficiencyRates;
extern const char *const kConfigurationRefused;
extern const char *const kEncodeFailure;
// Why the classic engine misses the asked rate, or empty when it aims at it
// (within 1 kbit/s per channel): "the classic engine cannot code 32 kbit/s
// at 44100 Hz; it aims at about 59 kbit/s".
std::string classicRateWarning(const EncoderSettings &settings, const EncoderSetup &setup,
                               int channels, uint32_t sampleRate);

class Encoder {
public:
    Encoder() = default;
    ~Encoder() { close(); }
    Encoder(const Encoder &) = delete;
    Encoder &operator=(const Encoder &) = delete;

    // Opens an instance for `channels` channels at `sampleRate`; false when
    // the library cannot (openRefusal says so).
    bool open(uint32_t sampleRate, int channels);
    // Configures the open instance; Refusal::None when it is taken. A
    // refused instance is closed.
    Refusal configure(const EncoderSettings &settings);
    void close();

    // Encodes one block of `frames` sample frames (at most
    // NUBOENC_FRAME_LENGTH; 0 flushes) into `out`, which holds `size` bytes
    // (outputBytes() suffice for every frame). Returns the frame's size in
    // bytes, 0 when no frame is due, -1 when the library fails.
    int encode(const void *pcm, int frames, unsigned char *out, size_t size);

    bool isOpen() const { return handle_ != nullptr; }
    nuboEncHandle handle() const { return handle_; }
    // The output buffer one frame needs.
    size_t outputBytes() const { return outputBytes_; }
    // What the last configure() settled (kept after a refusal, for its
    // message).
    const EncoderSetup &setup() const { return setup_; }
    // The object type and the timing of the open instance.
    unsigned objectType() const { return nuboEncGetCurrentConfiguration(handle_)->objectType; }
    FrameTiming timing() const { return frameTiming(handle_); }
    // The library's decoder configuration; empty when it has none (MPEG-2).
    std::vector<uint8_t> decoderSpecificInfo() const;
    // The decoder configuration a container stores for the instance coding
    // `plan` (containerConfiguration): the library's where the plan has a
    // standard channel configuration, else one with a program config
    // element that places the plan's speakers.
    std::vector<uint8_t> decoderConfiguration(const ElementPlan &plan) const;

private:
    nuboEncHandle handle_ = nullptr;
    uint32_t sampleRate_ = 0;
    int channels_ = 0;
    size_t outputBytes_ = 0;
    EncoderSetup setup_;

    bool settleRate(const EncoderSettings &settings, EncoderConfig &cfg);
};

} // namespace host
