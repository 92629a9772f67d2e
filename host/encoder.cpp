/*
 * Wraps one nuboenc encoder handle: open creates it, configure translates the settings into the
 * library's configuration, and encode then passes blocks of samples through. The bit rate takes a
 * path of its own, being checked or clamped against the permitted range, handed to the library,
 * read back as derived, and finally put back to the asked value. The setup record keeps these
 * stages, and the warning about the classic engine compares two of them. A refused configuration
 * closes the handle, so open has to be called again before another attempt.
 */
#include "host/encoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "host/decoder_configuration.h"

namespace host {

const char *const kHighEfficiencyRates = "22050, 24000, 32000, 44100 or 48000 Hz";
const char *const kConfigurationRefused = "the encoder refused the configuration";
const char *const kEncodeFailure = "the encoder failed on a block of samples";

namespace {

// Every choice but the rate.
void applyChoices(const EncoderSettings &s, EncoderConfig &cfg) {
    // Writes straight into the library's configuration; map entries beyond the length of the
    // settings' channel map keep the values found there.
    cfg.objectType = s.objectType;
    cfg.mpegVersion = s.mpegVersion;
    cfg.allowMidSide = s.midSide ? 1 : 0;
    cfg.useTns = s.tns ? 1 : 0;
    cfg.useLfe = s.useLfe ? 1 : 0;
    cfg.outputFormat = s.adts ? NUBOENC_OUTPUT_ADTS : NUBOENC_OUTPUT_RAW;
    cfg.inputFormat = s.inputFormat;
    cfg.blockControl = s.blockControl;
    for (size_t i = 0; i < s.channelMap.size(); ++i) cfg.channelMap[i] = s.channelMap[i];
    cfg.bandWidth = s.bandwidth;
    cfg.psyModelIndex = s.engine;
}

} // namespace

std::string openRefusal(int channels, uint32_t sampleRate) {
    return "the encoder cannot be opened for " + std::to_string(channels) + " channels at " +
           std::to_string(sampleRate) + " Hz";
}

std::string profileRefusal(unsigned objectType, int channels, uint32_t sampleRate) {
    const std::string input =
        ", not " + std::to_string(channels) + " at " + std::to_string(sampleRate) + " Hz";
    // The two high efficiency profiles name their own limits; any other object type gets the
    // general refusal text.
    if (objectType == NUBOENC_HE_AAC_V2)
        return std::string("the HE v2 profile takes two channels at ") + kHighEfficiencyRates +
               input;
    if (objectType == NUBOENC_HE_AAC)
        return std::string("the HE profile takes ") + kHighEfficiencyRates +
               " with at most 8 channels" + input;
    return kConfigurationRefused;
}

std::string classicRateWarning(const EncoderSettings &settings, const EncoderSetup &setup,
                               int channels, uint32_t sampleRate) {
    // The classic engine moves a rate its bandwidth table does not cover.
    if (!setup.requestedBitRate || settings.engine != kEngineClassic || setup.derivedBitRate == 0)
        return "";
    // Compares totals over the channels and tolerates 1000 bit/s per channel. For stereo with
    // 160000 asked and 150000 derived per channel, 320000 and 300000 differ by more than 2000, so
    // the warning is given.
    const double aimed = static_cast<double>(setup.derivedBitRate) * channels;
    const double asked = static_cast<double>(setup.steeringBitRate) * channels;
    if (std::fabs(aimed - asked) <= 1000.0 * channels) return "";
    return "the classic engine cannot code " + formatKbps(setup.requestedBitRate) + " kbit/s at " +
           std::to_string(sampleRate) + " Hz; it aims at about " +
           formatKbps(std::round(aimed / 1000.0) * 1000.0) + " kbit/s";
}

// Closes any earlier handle first, so an encoder can be reopened for another format. The rate and
// channel count stored here are what configure and encode later work with.
bool Encoder::open(uint32_t sampleRate, int channels) {
    close();
    uint32_t inputSamples = 0, maxBytes = 0;
    handle_ = nuboEncOpen(sampleRate, static_cast<uint32_t>(channels), &inputSamples, &maxBytes);
    if (!handle_) return false;
    sampleRate_ = sampleRate;
    channels_ = channels;
    // Every frame fits 768 bytes per channel, whatever the instance
    // announces.
    outputBytes_ = std::max<size_t>(maxBytes, 768u * static_cast<size_t>(channels));
    return true;
}

// Clearing the handle makes a repeated close harmless, which open and the refusal path in
// configure rely on.
void Encoder::close() {
    if (handle_) nuboEncClose(handle_);
    handle_ = nullptr;
}

// The rate fields: a variable rate at the asked quality, or a rate per
// channel for the steering; false when the rate is refused.
bool Encoder::settleRate(const EncoderSettings &settings, EncoderConfig &cfg) {
    // A rate of zero or less selects variable rate: the library gets 0 together with the asked
    // quality, and the range rules do not apply.
    if (settings.bitRate <= 0.0) {
        cfg.bitRate = 0;
        cfg.quantQuality = settings.quality;
        return true;
    }
    const double total = settings.bitRate;
    const RateRules &rules = settings.rateRules;
    setup_.requestedBitRate = static_cast<uint32_t>(std::lround(total));
    setup_.range = rateRange(settings.objectType, sampleRate_, channels_);
    // Refusal judges the total as asked, before rounding, whereas clamping below works on the
    // rounded rate per channel.
    if (rules.outOfRange == OutOfRange::Refuse &&
        (total < setup_.range.lowestTotal || total > setup_.range.highestTotal))
        return false;
    setup_.askedBitRate = perChannelRate(total, channels_, rules.rounding);
    uint32_t steering = setup_.askedBitRate;
    if (rules.outOfRange == OutOfRange::Clamp)
        steering =
            std::clamp(steering, setup_.range.lowestPerChannel, setup_.range.highestPerChannel);
    // Compared after rounding, so rounding alone does not count as clamping.
    setup_.clamped = steering != setup_.askedBitRate;
    setup_.steeringBitRate = steering;
    cfg.bitRate = steering;
    cfg.quantQuality = kDefaultQuality;
    return true;
}

// Fills the configuration, settles the rate and applies both, stopping at the first refusal. The
// setup record is reset before settleRate writes to it, so no figures of an earlier call remain.
Refusal Encoder::configure(const EncoderSettings &settings) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(handle_);
    applyChoices(settings, *cfg);
    setup_ = EncoderSetup{};
    Refusal refusal = Refusal::None;
    // Parametric stereo takes a pair and nothing else; that comes before
    // any word about the rate, which depends on the channels.
    if (settings.objectType == NUBOENC_HE_AAC_V2 && channels_ != 2)
        refusal = Refusal::Configuration;
    else if (!settleRate(settings, *cfg))
        refusal = Refusal::RateRange;
    else if (!nuboEncSetConfiguration(handle_, cfg))
        refusal = Refusal::Configuration;
    else if (settings.elementFlags && !nuboEncSetChannelElements(handle_, *settings.elementFlags))
        refusal = Refusal::ChannelElements;
    if (refusal != Refusal::None) {
        close();
        return refusal;
    }
    // Read back after the library has accepted the configuration and before the rate is
    // overwritten below, because classicRateWarning needs the rate the library arrived at.
    setup_.derivedBitRate = cfg->bitRate;
    setup_.bandWidth = cfg->bandWidth;
    setup_.quality = cfg->quantQuality;
    // With the bandwidth derived from it, the configuration moves the rate
    // into the range its bandwidth table covers (the classic engine); the
    // steering, which reads the field on every frame, keeps aiming at the
    // rate that was asked for.
    if (setup_.steeringBitRate) cfg->bitRate = setup_.steeringBitRate;
    // Without a steering rate, as with variable rate, this records whatever the library left in
    // the field.
    setup_.steeringBitRate = cfg->bitRate;
    return Refusal::None;
}

// The library counts samples over all channels, so 1024 stereo frames are passed as 2048. With no
// frames it gets a null pointer and a count of 0, and its result is returned unchanged.
int Encoder::encode(const void *pcm, int frames, unsigned char *out, size_t size) {
    const uint32_t samples = static_cast<uint32_t>(frames) * static_cast<uint32_t>(channels_);
    return nuboEncEncode(handle_, frames ? pcm : nullptr, samples, out, static_cast<int>(size));
}

std::vector<uint8_t> Encoder::decoderSpecificInfo() const {
    unsigned char *buffer = nullptr;
    uint32_t size = 0;
    // On failure the result is empty, which makes containerConfiguration build the configuration
    // from the plan instead.
    if (nuboEncGetDecoderSpecificInfo(handle_, &buffer, &size) != 0) return {};
    std::vector<uint8_t> info(buffer, buffer + size);
    // The library's buffer is released once copied, so the caller owns only the vector.
    std::free(buffer);
    return info;
}

std::vector<uint8_t> Encoder::decoderConfiguration(const ElementPlan &plan) const {
    return containerConfiguration(objectType(), sampleRate_, plan, decoderSpecificInfo());
}

} // namespace host
