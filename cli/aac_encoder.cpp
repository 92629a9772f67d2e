#include "aac_encoder.h"

#include <stdexcept>

namespace cli {

namespace {

// The library settings of the options, for an input of `channels` at
// `sampleRate` in the element order of a layout plan.
host::EncoderSettings settingsFor(const Options &options, uint32_t sampleRate, int channels,
                                  SampleKind kind, bool useLfe, bool adts) {
    host::EncoderSettings s;
    s.objectType = options.objectType;
    s.mpegVersion = options.mpegVersion == 2 ? NUBOENC_MPEG2 : NUBOENC_MPEG4;
    s.engine = options.engine;
    s.midSide = !options.noMidSide;
    s.tns = options.tns;
    s.blockControl = options.blocks == BlockMode::Long    ? NUBOENC_BLOCKS_LONG
                     : options.blocks == BlockMode::Short ? NUBOENC_BLOCKS_SHORT
                                                          : NUBOENC_BLOCKS_AUTO;
    s.bandwidth = options.bandwidth ? *options.bandwidth : 0;
    s.inputFormat = kind == SampleKind::Float ? NUBOENC_INPUT_FLOAT : NUBOENC_INPUT_32BIT;
    s.adts = adts;
    s.useLfe = useLfe;
    // -q sets a variable rate; otherwise the asked rate or the profile's
    // default, refused when the library cannot carry it.
    if (options.quality) {
        s.quality = *options.quality;
    } else {
        s.bitRate = options.bitrateKbps
                        ? *options.bitrateKbps * 1000.0
                        : host::defaultBitRate(options.objectType, sampleRate, channels, useLfe);
    }
    s.rateRules = {host::Rounding::Nearest, host::OutOfRange::Refuse};
    return s;
}

// The range refusal, with a hint when the rate was probably given in bit/s.
std::string rateRefusal(double total, const host::RateRange &range, int channels,
                        uint32_t sampleRate) {
    std::string text = host::rateRangeRefusal(total, range, channels, sampleRate);
    const double kbps = total / 1000.0;
    if (total > range.highestTotal && kbps >= range.lowestTotal && kbps <= range.highestTotal)
        text += " (-b takes kbit/s; for " + host::formatKbps(total) + " bit/s give -b " +
                host::formatKbps(kbps) + ")";
    return text;
}

// The bandwidth the library chooses for these settings when none is asked
// for, from a scratch instance; 0 when it cannot tell.
uint32_t defaultBandwidth(host::EncoderSettings settings, uint32_t sampleRate, int channels) {
    host::Encoder scratch;
    settings.bandwidth = 0;
    if (!scratch.open(sampleRate, channels) || scratch.configure(settings) != host::Refusal::None)
        return 0;
    return scratch.setup().bandWidth;
}

// Options that are taken but do not do what they say.
std::vector<std::string> optionWarnings(const host::EncoderSettings &settings,
                                        const host::EncoderSetup &setup, uint32_t sampleRate,
                                        int channels) {
    std::vector<std::string> warnings;
    const bool highEfficiency =
        settings.objectType == NUBOENC_HE_AAC || settings.objectType == NUBOENC_HE_AAC_V2;
    if (highEfficiency && settings.engine == host::kEngineClassic)
        warnings.push_back("--engine classic: HE-AAC codes its core with the perceptual engine; "
                           "the classic engine is not used");
    if (settings.bandwidth != 0 && settings.bitRate > 0.0) {
        // A band a little narrower than the rate's own is a matter of taste;
        // one much narrower leaves most of the rate unused.
        const uint32_t chosen = defaultBandwidth(settings, sampleRate, channels);
        if (static_cast<uint64_t>(setup.bandWidth) * 4 < static_cast<uint64_t>(chosen) * 3)
            warnings.push_back("--bandwidth " + std::to_string(settings.bandwidth) +
                               ": the audio is cut at " + std::to_string(setup.bandWidth) +
                               " Hz, where " + host::formatKbps(settings.bitRate) +
                               " kbit/s codes " + std::to_string(chosen) +
                               " Hz without it; the stream may use much less than the asked rate");
    }
    return warnings;
}

} // namespace

AacEncoder::AacEncoder(uint32_t sampleRate, int channels, SampleKind kind, const Options &options,
                       const std::vector<uint32_t> &channelMap, bool useLfe, uint32_t elementFlags,
                       bool adts) {
    if (!encoder_.open(sampleRate, channels))
        throw std::runtime_error(host::openRefusal(channels, sampleRate));
    output_.resize(encoder_.outputBytes());
    host::EncoderSettings settings = settingsFor(options, sampleRate, channels, kind, useLfe, adts);
    settings.channelMap = channelMap;
    settings.elementFlags = elementFlags;
    switch (encoder_.configure(settings)) {
    case host::Refusal::None:
        break;
    case host::Refusal::RateRange:
        throw std::runtime_error(
            rateRefusal(settings.bitRate, encoder_.setup().range, channels, sampleRate));
    default:
        throw std::runtime_error(host::profileRefusal(options.objectType, channels, sampleRate));
    }
    static_cast<host::EncoderSetup &>(setup_) = encoder_.setup();
    // Say so when the classic engine moves the rate rather than miss the
    // asked rate quietly.
    const std::string moved = host::classicRateWarning(settings, setup_, channels, sampleRate);
    if (!moved.empty())
        setup_.warnings.push_back(moved + " (--engine perceptual keeps the asked rate)");
    for (const std::string &warning : optionWarnings(settings, setup_, sampleRate, channels))
        setup_.warnings.push_back(warning);
}

int AacEncoder::encode(const void *pcm, int frames) {
    const int n = encoder_.encode(pcm, frames, output_.data(), output_.size());
    if (n < 0) throw std::runtime_error(host::kEncodeFailure);
    if (static_cast<size_t>(n) > output_.size())
        throw std::runtime_error("the encoder produced a frame larger than its buffer");
    return n;
}

} // namespace cli
