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
    if (!moved.empty()) setup_.warning = moved + " (--engine perceptual keeps the asked rate)";
}

int AacEncoder::encode(const void *pcm, int frames) {
    const int n = encoder_.encode(pcm, frames, output_.data(), output_.size());
    if (n < 0) throw std::runtime_error(host::kEncodeFailure);
    if (static_cast<size_t>(n) > output_.size())
        throw std::runtime_error("the encoder produced a frame larger than its buffer");
    return n;
}

} // namespace cli
