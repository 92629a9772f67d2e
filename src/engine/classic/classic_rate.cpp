#include "engine/classic/classic_rate.h"

#include <cmath>

#include "core/encoder_instance.h"
#include "core/portable_math.h"
#include "engine/engine.h"

namespace {

// Bit rate per channel (normalised to 44100 Hz) against the audio bandwidth
// worth coding at that rate.
struct BandwidthRow {
    double rate;
    double cutoff;
};
const BandwidthRow kBandwidthTable[] = {
    {29500, 5000}, {37500, 7000}, {47000, 10000}, {64000, 16000}, {76000, 20000}, {0, 0},
};

// Bandwidths derived by the encoder stay at or below this.
constexpr uint32_t kLargestDerivedBandwidth = 16000;
// The default bandwidth: this share of the sampling rate, at most the above.
constexpr double kDefaultBandwidthShare = 0.45;
// Without a bit rate the bandwidth follows the quality factor.
constexpr uint32_t kBandwidthPerQuality = 120;
constexpr uint32_t kBandwidthAtQualityZero = 4000;

// Rate steering: the relative bit balance times kSteeringGain moves the
// quality factor by at most kSteeringStep per frame, inside
// kSteeringLowest .. kSteeringHighest.
constexpr double kSteeringGain = 0.01;
constexpr double kSteeringStep = 0.2;
constexpr double kSteeringLowest = 50.0;
constexpr double kSteeringHighest = 300.0;

uint32_t bandwidthForQuality(uint32_t quality) {
    return quality * kBandwidthPerQuality + kBandwidthAtQualityZero;
}

// Derives bandwidth and bit rate from a requested bit rate, moving the rate
// into the range the table covers.
void deriveFromBitRate(EncoderConfig *cfg, uint32_t sampleRate) {
    cfg->quantQuality = kDefaultQuality;
    double r = static_cast<double>(cfg->bitRate) * 44100.0 / sampleRate;
    double f;
    if (r <= kBandwidthTable[0].rate) {
        r = kBandwidthTable[0].rate;
        f = kBandwidthTable[0].cutoff;
    } else {
        int k = 1;
        while (kBandwidthTable[k].rate != 0 && kBandwidthTable[k].rate < r) k++;
        if (kBandwidthTable[k].rate == 0) k--; // above the last row
        const BandwidthRow &lo = kBandwidthTable[k - 1];
        const BandwidthRow &hi = kBandwidthTable[k];
        if (r > hi.rate) r = hi.rate;
        if (hi.cutoff > lo.cutoff) {
            const double exponent =
                portableLog(hi.cutoff / lo.cutoff) / portableLog(hi.rate / lo.rate);
            f = std::floor(hi.cutoff * portablePow(r / hi.rate, exponent));
        } else {
            f = hi.cutoff;
        }
    }
    cfg->bandWidth = static_cast<uint32_t>(f * sampleRate / 44100.0);
    cfg->bitRate = static_cast<uint32_t>(r * sampleRate / 44100.0);
    if (cfg->bandWidth > kLargestDerivedBandwidth) cfg->bandWidth = kLargestDerivedBandwidth;
    if (cfg->bandWidth == 0) cfg->bandWidth = bandwidthForQuality(cfg->quantQuality);
}

} // namespace

uint32_t defaultBandwidth(uint32_t sampleRate) {
    const uint32_t bw = static_cast<uint32_t>(kDefaultBandwidthShare * sampleRate);
    return bw > kLargestDerivedBandwidth ? kLargestDerivedBandwidth : bw;
}

uint32_t settleRate(EncoderConfig *config, uint32_t sampleRate, uint32_t) {
    if (config->bitRate == 0) {
        if (config->bandWidth == 0) config->bandWidth = bandwidthForQuality(config->quantQuality);
    } else if (config->bandWidth == 0) {
        deriveFromBitRate(config, sampleRate);
    }
    return config->bandWidth;
}

// The quality factor moves by at most kSteeringStep per frame and within
// kSteeringLowest .. kSteeringHighest.
void steerQuality(EncoderInstance *inst, uint32_t bitRate, int bytes) {
    const int64_t target =
        static_cast<int64_t>(bitRate) * inst->channelCount * kBlockLength / inst->sampleRate;
    if (target == 0) return; // a rate too low to give one bit per frame
    const int64_t diff = static_cast<int64_t>(bytes) * 8 - target;
    inst->bitBalance = static_cast<int32_t>(inst->bitBalance + diff);
    const double x = kSteeringGain * inst->bitBalance / static_cast<double>(target);
    if ((diff > 0 && x > 0) || (diff < 0 && x < 0)) {
        const double step =
            x > kSteeringStep ? kSteeringStep : (x < -kSteeringStep ? -kSteeringStep : x);
        double q = inst->quantTables.quality * (1.0 - step);
        if (q > kSteeringHighest) q = kSteeringHighest;
        if (q < kSteeringLowest) q = kSteeringLowest;
        inst->quantTables.quality = q;
    }
}
