#include "host/rate_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/frame_timing.h"
#include "host/profiles.h"
#include "nuboenc.h"

namespace host {

namespace {

// Bounds of the automatic profile choice (measured with PEAQ on music and
// speech at 48 kHz: HE v2 leads HE at 24 and 32 kbit/s stereo, HE leads LC
// from the lowest rates to 96 kbit/s stereo; LC is kept from 40 kbit/s per
// channel on, where its full-rate time resolution pays).
constexpr double kAutoParametricStereoHighest = 32000.0;
constexpr double kAutoHighEfficiencyHighest = 40000.0; // per channel

// Parametric stereo's default: 32 kbit/s for the pair.
constexpr double kDefaultHeV2BitRate = 32000.0;

uint32_t defaultLowComplexityBitRate(uint32_t sampleRate, int channels, bool lfe) {
    // 64 kbit/s per channel at 44.1 kHz and above, in proportion below; an
    // LFE channel, which carries only the lowest frequencies, a quarter.
    const double full = 64000.0 * std::min(sampleRate, 44100u) / 44100.0;
    const int fullChannels = lfe && channels > 1 ? channels - 1 : channels;
    const double total = std::round(full / 1000.0) * 1000.0 * fullChannels +
                         (fullChannels < channels ? std::round(full / 4000.0) * 1000.0 : 0.0);
    const double lowest = static_cast<double>(MinBitrate()) * channels;
    return static_cast<uint32_t>(std::max(total, lowest));
}

uint32_t defaultHighEfficiencyBitRate(int channels, bool lfe) {
    constexpr double kPerChannel = 24000.0;
    const int fullChannels = lfe && channels > 1 ? channels - 1 : channels;
    return static_cast<uint32_t>(kPerChannel * fullChannels +
                                 (fullChannels < channels ? kPerChannel / 4 : 0.0));
}

} // namespace

RateRange rateRange(unsigned objectType, uint32_t sampleRate, int channels) {
    const uint32_t coreRate = highEfficiency(objectType) ? sampleRate / 2 : sampleRate;
    const bool parametricStereo = objectType == NUBOENC_HE_AAC_V2;
    RateRange range;
    // Parametric stereo codes one channel for the pair: its lowest rate is
    // that of the one channel, which reaches the rates it is used at (12 to
    // 16 kbit/s for the pair).
    range.lowestPerChannel = MinBitrate() / (parametricStereo ? 2u : 1u);
    range.highestPerChannel = MaxBitrate(coreRate) / (parametricStereo ? 2u : 1u);
    range.lowestTotal = static_cast<double>(MinBitrate()) * (parametricStereo ? 1 : channels);
    range.highestTotal =
        static_cast<double>(MaxBitrate(coreRate)) * (parametricStereo ? 1 : channels);
    return range;
}

uint32_t perChannelRate(double total, int channels, Rounding rounding) {
    if (rounding == Rounding::Down)
        return static_cast<uint32_t>(total) / static_cast<uint32_t>(channels);
    return static_cast<uint32_t>(std::lround(total / channels));
}

double defaultBitRate(unsigned objectType, uint32_t sampleRate, int channels, bool lfe) {
    if (objectType == NUBOENC_HE_AAC_V2) return kDefaultHeV2BitRate;
    if (objectType == NUBOENC_HE_AAC)
        return static_cast<double>(defaultHighEfficiencyBitRate(channels, lfe));
    return static_cast<double>(defaultLowComplexityBitRate(sampleRate, channels, lfe));
}

std::string formatKbps(double bitsPerSecond) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", bitsPerSecond / 1000.0);
    std::string value = text;
    if (value.size() > 2 && value.compare(value.size() - 2, 2, ".0") == 0)
        value.resize(value.size() - 2);
    return value;
}

std::string rateRangeRefusal(double total, const RateRange &range, int channels,
                             uint32_t sampleRate) {
    return "a bit rate of " + formatKbps(total) + " kbit/s is " +
           (total < range.lowestTotal ? "less" : "more") + " than " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels") + " at " + std::to_string(sampleRate) +
           " Hz can carry; the valid range there is " + formatKbps(range.lowestTotal) + " to " +
           formatKbps(range.highestTotal) + " kbit/s";
}

bool libraryTakes(unsigned objectType, uint32_t sampleRate, int channels, double total) {
    uint32_t inputSamples = 0, maxBytes = 0;
    nuboEncHandle h =
        nuboEncOpen(sampleRate, static_cast<uint32_t>(channels), &inputSamples, &maxBytes);
    if (!h) return false;
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->psyModelIndex = kEnginePerceptual;
    cfg->bitRate = perChannelRate(total, channels, Rounding::Nearest);
    const bool taken = nuboEncSetConfiguration(h, cfg) == 1;
    nuboEncClose(h);
    return taken;
}

unsigned automaticProfile(double total, uint32_t sampleRate, int channels) {
    const unsigned wanted = channels == 2 && total <= kAutoParametricStereoHighest
                                ? NUBOENC_HE_AAC_V2
                            : total / channels <= kAutoHighEfficiencyHighest ? NUBOENC_HE_AAC
                                                                             : NUBOENC_LOW;
    return wanted == NUBOENC_LOW || libraryTakes(wanted, sampleRate, channels, total) ? wanted
                                                                                      : NUBOENC_LOW;
}

} // namespace host
