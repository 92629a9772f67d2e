/*
 * Connects the command line to the nuboEnc library: it picks default bit rates, tests whether the
 * library accepts a setup, and runs one encoder handle from open to close. The constructor
 * translates the options into the library's configuration, either for a fixed quality or for a bit
 * rate, and records in setup_ what was asked for and what the library settled on. Encoding then
 * passes blocks of samples through that handle into output_, which is reused on every call.
 * Refusals and failed encoding calls surface as std::runtime_error.
 */
#include "aac_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace cli {

uint32_t defaultBitRate(uint32_t sampleRate, int channels, bool lfe) {
    // 64 kbit/s per channel at 44.1 kHz and above, in proportion below; an
    // LFE channel, which carries only the lowest frequencies, a quarter.
    const double full = 64000.0 * std::min(sampleRate, 44100u) / 44100.0;
    // A lone channel is counted as a full one even when the LFE flag is set.
    const int fullChannels = lfe && channels > 1 ? channels - 1 : channels;
    // Each channel's share is rounded to whole kbit/s before it is multiplied. Stereo at 32000 Hz
    // gives 46440, rounded to 46000, so 92000 in total; six channels with LFE at 48000 Hz give 5 *
    // 64000 + 16000 = 336000.
    const double total = std::round(full / 1000.0) * 1000.0 * fullChannels +
                         (fullChannels < channels ? std::round(full / 4000.0) * 1000.0 : 0.0);
    const double lowest = static_cast<double>(MinBitrate()) * channels;
    return static_cast<uint32_t>(std::max(total, lowest));
}

// Parametric stereo's default: 32 kbit/s for the pair.
constexpr double kDefaultHeV2BitRate = 32000.0;

// Unlike defaultBitRate, this does not depend on the sample rate. Six channels with LFE give 5 *
// 24000 + 6000 = 126000.
uint32_t defaultHeBitRate(int channels, bool lfe) {
    constexpr double kPerChannel = 24000.0;
    const int fullChannels = lfe && channels > 1 ? channels - 1 : channels;
    return static_cast<uint32_t>(kPerChannel * fullChannels +
                                 (fullChannels < channels ? kPerChannel / 4 : 0.0));
}

// One decimal is kept unless it is zero: 14500 becomes "14.5" and 64000 becomes "64".
std::string formatKbps(double bitsPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bitsPerSecond / 1000.0);
    std::string value = text;
    if (value.size() > 2 && value.compare(value.size() - 2, 2, ".0") == 0)
        value.resize(value.size() - 2);
    return value;
}

// Tries the setup on a throwaway instance, which is closed again whether or not the configuration
// is accepted. A failed open also counts as a refusal. The rate is the total over all channels,
// and the answer applies to psyModelIndex 1, whichever engine the user chose.
bool libraryTakes(unsigned objectType, uint32_t sampleRate, int channels, double bitsPerSecond) {
    uint32_t inputSamples = 0, maxBytes = 0;
    EncoderInstance *h =
        nuboEncOpen(sampleRate, static_cast<uint32_t>(channels), &inputSamples, &maxBytes);
    if (!h) return false;
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->psyModelIndex = 1;
    // Parametric stereo codes one channel, which carries the whole rate.
    const int carriers = objectType == NUBOENC_HE_AAC_V2 ? 1 : channels;
    cfg->bitRate = static_cast<uint32_t>(std::lround(bitsPerSecond / carriers));
    const bool taken = nuboEncSetConfiguration(h, cfg) == 1;
    nuboEncClose(h);
    return taken;
}

AacEncoder::AacEncoder(uint32_t sampleRate, int channels, SampleKind kind, const Options &options,
                       const std::vector<uint32_t> &channelMap, bool useLfe, uint32_t elementFlags,
                       bool adts)
    : channels_(channels), objectType_(options.objectType) {
    uint32_t inputSamples = 0, maxBytes = 0;
    handle_ = nuboEncOpen(sampleRate, static_cast<uint32_t>(channels), &inputSamples, &maxBytes);
    if (!handle_)
        throw std::runtime_error("the encoder cannot be opened for " + std::to_string(channels) +
                                 " channels at " + std::to_string(sampleRate) + " Hz");
    // Whatever size the library reports, at least 768 bytes per channel are reserved, which is
    // 6144 bits; stereo gets no less than 1536 bytes.
    output_.resize(std::max<size_t>(maxBytes, 768u * static_cast<size_t>(channels)));

    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(handle_);
    cfg->objectType = options.objectType;
    cfg->mpegVersion = options.mpegVersion == 2 ? NUBOENC_MPEG2 : NUBOENC_MPEG4;
    cfg->allowMidSide = options.noMidSide ? 0 : 1;
    cfg->useTns = options.tns ? 1 : 0;
    cfg->useLfe = useLfe ? 1 : 0;
    cfg->outputFormat = adts ? NUBOENC_OUTPUT_ADTS : NUBOENC_OUTPUT_RAW;
    cfg->inputFormat = kind == SampleKind::Float ? NUBOENC_INPUT_FLOAT : NUBOENC_INPUT_32BIT;
    cfg->blockControl = options.blocks == BlockMode::Long    ? NUBOENC_BLOCKS_LONG
                        : options.blocks == BlockMode::Short ? NUBOENC_BLOCKS_SHORT
                                                             : NUBOENC_BLOCKS_AUTO;
    // Only the entries supplied are replaced; an empty map leaves the library's default order in
    // place.
    for (size_t i = 0; i < channelMap.size(); ++i) cfg->channelMap[i] = channelMap[i];
    cfg->bandWidth = options.bandwidth ? *options.bandwidth : 0;
    cfg->psyModelIndex = options.engine;

    // Stays zero in quality mode, which switches off both the rate warning and the rate
    // restoration further down.
    uint32_t steering = 0;
    if (options.quality) {
        cfg->bitRate = 0;
        cfg->quantQuality = *options.quality;
    } else {
        const bool he = highEfficiency(options.objectType);
        // Parametric stereo codes one channel, which carries the whole rate.
        const bool ps = options.objectType == NUBOENC_HE_AAC_V2;
        // An explicit rate wins; otherwise the default follows the object type. This is a total
        // over all channels in bit/s, so an option of 128 becomes 128000.
        const double total =
            options.bitrateKbps ? *options.bitrateKbps * 1000.0
            : ps                ? kDefaultHeV2BitRate
            : he                ? static_cast<double>(defaultHeBitRate(channels, useLfe))
                                : static_cast<double>(defaultBitRate(sampleRate, channels, useLfe));
        setup_.requestedBitRate = static_cast<uint32_t>(std::lround(total));
        // The library takes the rate per channel, between its lower limit and
        // 6144 bits per channel and frame; a rate outside is refused.
        const double lowest = static_cast<double>(MinBitrate()) * channels;
        // A high-efficiency core runs at half the rate.
        const double highest =
            static_cast<double>(MaxBitrate(he ? sampleRate / 2 : sampleRate)) * (ps ? 1 : channels);
        if (total < lowest || total > highest) {
            // A constructor that throws never reaches the destructor, so the handle has to be
            // closed by hand before each throw that follows a successful open.
            nuboEncClose(handle_);
            handle_ = nullptr;
            // The closing hint appears when the number would fit if read as bit/s: -b 128000 means
            // 128000 kbit/s, far too much, but 128000 bit/s is valid for stereo at 44100 Hz, so
            // the message suggests -b 128.
            throw std::runtime_error(
                "a bit rate of " + formatKbps(total) + " kbit/s is " +
                (total < lowest ? "less" : "more") + " than " + std::to_string(channels) +
                (channels == 1 ? " channel" : " channels") + " at " + std::to_string(sampleRate) +
                " Hz can carry; the valid range there is " + formatKbps(lowest) + " to " +
                formatKbps(highest) + " kbit/s" +
                (total > highest && total / 1000.0 >= lowest && total / 1000.0 <= highest
                     ? " (-b takes kbit/s; for " + formatKbps(total) + " bit/s give -b " +
                           formatKbps(total / 1000.0) + ")"
                     : ""));
        }
        steering = static_cast<uint32_t>(std::lround(total / channels));
        cfg->bitRate = steering;
        cfg->quantQuality = 100;
    }
    // The channel elements are set only once the configuration has been accepted; a zero from
    // either call counts as a refusal.
    if (!nuboEncSetConfiguration(handle_, cfg) ||
        !nuboEncSetChannelElements(handle_, elementFlags)) {
        nuboEncClose(handle_);
        if (options.objectType == NUBOENC_HE_AAC_V2)
            throw std::runtime_error("the HE v2 profile takes two channels at 22050, 24000, 32000, "
                                     "44100 or 48000 Hz, not " +
                                     std::to_string(channels) + " at " +
                                     std::to_string(sampleRate) + " Hz");
        if (options.objectType == NUBOENC_HE_AAC)
            throw std::runtime_error("the HE profile takes 22050, 24000, 32000, 44100 or 48000 Hz "
                                     "with at most 8 channels, not " +
                                     std::to_string(channels) + " at " +
                                     std::to_string(sampleRate) + " Hz");
        throw std::runtime_error("the encoder refused the configuration");
    }
    // Read back after the call because the library may have adjusted these fields. This rate is
    // per channel, whereas requestedBitRate is the total.
    setup_.derivedBitRate = cfg->bitRate;
    setup_.bandWidth = cfg->bandWidth;
    setup_.quality = cfg->quantQuality;
    // The classic engine moves a rate its bandwidth table does not cover;
    // say so rather than miss the asked rate quietly.
    if (steering && options.engine == 0 && cfg->bitRate != 0) {
        // The warning needs a shift of more than 1000 bit/s per channel. For stereo asked at 64000
        // each, a move to 62500 differs by 3000 in total and is reported; a move to 63500 differs
        // by 1000 and is not.
        const double aimed = static_cast<double>(cfg->bitRate) * channels;
        const double asked = static_cast<double>(steering) * channels;
        if (std::fabs(aimed - asked) > 1000.0 * channels)
            setup_.warning = "the classic engine cannot code " +
                             formatKbps(setup_.requestedBitRate) + " kbit/s at " +
                             std::to_string(sampleRate) + " Hz; it aims at about " +
                             formatKbps(std::round(aimed / 1000.0) * 1000.0) +
                             " kbit/s (--engine perceptual keeps the asked rate)";
    }
    // With the bandwidth derived from it, the configuration moves the rate
    // into the range its bandwidth table covers; the steering, which reads the
    // field on every frame, keeps aiming at the rate that was asked for.
    if (steering) cfg->bitRate = steering;
    setup_.steeringBitRate = cfg->bitRate;
}

AacEncoder::~AacEncoder() {
    if (handle_) nuboEncClose(handle_);
}

// Frames count samples per channel, so 1024 stereo frames are 2048 samples. Zero frames send a
// null pointer, which flushes the encoder. The returned number of bytes lies at the start of
// output_ and must be used before the next call overwrites it.
int AacEncoder::encode(const void *pcm, int frames) {
    const uint32_t samples = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels_);
    const int n = nuboEncEncode(handle_, frames ? pcm : nullptr, samples, output_.data(),
                                static_cast<int>(output_.size()));
    if (n < 0) throw std::runtime_error("the encoder failed on a block of samples");
    if (static_cast<size_t>(n) > output_.size())
        throw std::runtime_error("the encoder produced a frame larger than its buffer");
    return n;
}

std::vector<uint8_t> AacEncoder::decoderSpecificInfo() const {
    unsigned char *buffer = nullptr;
    uint32_t size = 0;
    // Success is 0 here, unlike nuboEncSetConfiguration, where 0 means refusal. On failure the
    // caller gets an empty vector.
    if (nuboEncGetDecoderSpecificInfo(handle_, &buffer, &size) != 0) return {};
    // The buffer belongs to the caller, so its bytes are copied into the vector before it is
    // freed.
    std::vector<uint8_t> info(buffer, buffer + size);
    std::free(buffer);
    return info;
}

} // namespace cli
