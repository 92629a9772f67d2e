#include "engine/perceptual/rate_control.h"

#include <algorithm>
#include <cmath>

#include "bitstream/frame_writer.h"
#include "core/encoder_instance.h"
#include "core/portable_math.h"
#include "engine/engine.h"
#include "engine/fit_to_limit.h"
#include "engine/perceptual/allowed_noise.h"
#include "engine/perceptual/perceptual_engine.h"
#include "engine/transmitted_bands.h"

namespace {

constexpr int kLines = kBlockLength;
// Offsets are counted in quarter steps.
constexpr int kLargestSearchStep = 64;
constexpr int kLowestOffset = -96;
constexpr int kHighestOffset = 480;
constexpr double kBiasSmoothing = 0.2;
// A frame of long blocks takes at most this multiple of the average frame:
// the reservoir saved in a pause goes to the whole phrase that follows, not
// to its first frames (on speech the first frames after a pause took 2.2
// times the average, and the frames after them were held 9 steps coarser).
constexpr double kLongFrameMostShare = 1.3;
// Constant quality: the offset (steps) at the default quality factor, and how
// far it moves per halving and per doubling of the factor.
constexpr double kDefaultQualityRate = 64000.0; // bit/s per channel it lands near
constexpr double kDefaultQualityOffset = 1.5;
constexpr double kOffsetPerHalvedQuality = 3.2;
constexpr double kOffsetPerDoubledQuality = 6.5;

int estimateFrameBits(EncoderInstance *inst, int offset) {
    int bits = 0;
    for (uint32_t i = 0; i < inst->channelCount; i++)
        bits += quantizePerceptualChannel(&inst->perceptual->work[i], offset);
    return bits + static_cast<int>(inst->perceptual->reservoir.estimateBias);
}

// The finest offset whose estimate fits `most`, starting from `offset`;
// spends down towards `least` when the frame would leave bits unused.
int searchOffset(EncoderInstance *inst, int offset, const FrameBudget &budget) {
    int bits = estimateFrameBits(inst, offset);
    int fits = offset;    // an offset known to fit (or the coarsest tried)
    int tooFine = offset; // an offset known not to fit
    if (bits > budget.most) {
        int step = 1;
        for (;;) {
            tooFine = fits;
            fits = std::min(fits + step, kHighestOffset);
            if (estimateFrameBits(inst, fits) <= budget.most || fits == kHighestOffset) break;
            step = std::min(step * 2, kLargestSearchStep);
        }
    } else if (bits < budget.least) {
        int step = 1;
        for (;;) {
            const int finer = std::max(fits - step, kLowestOffset);
            if (finer == fits) return fits;
            bits = estimateFrameBits(inst, finer);
            if (bits > budget.most) {
                tooFine = finer;
                break;
            }
            fits = finer;
            if (bits >= budget.least) return fits;
            step = std::min(step * 2, kLargestSearchStep);
        }
    } else {
        return offset;
    }
    while (fits - tooFine > 1) {
        const int mid = tooFine + (fits - tooFine) / 2;
        if (estimateFrameBits(inst, mid) <= budget.most)
            fits = mid;
        else
            tooFine = mid;
    }
    return fits;
}

// Quantizes every channel at one offset and commits it, then settles the band
// counts that the frame transmits.
int commitOffset(EncoderInstance *inst, int offset, const BandState *before) {
    const int n = static_cast<int>(inst->channelCount);
    int estimate = 0;
    for (int i = 0; i < n; i++) {
        ChannelCoder &c = inst->coders[i];
        c.maxSfb = before[i].maxSfb;
        c.bandCount = before[i].bandCount;
        estimate += quantizePerceptualChannel(&inst->perceptual->work[i], offset);
        finishPerceptualChannel(&inst->perceptual->work[i], &c, inst->quantTables.pow43);
        keepPredictedBands(c, before[i]);
    }
    alignPairBands(inst, true);
    return estimate;
}

int frameBytes(EncoderInstance *inst) {
    return countFrameBytes(inst, inst->coders, inst->elements,
                           static_cast<int>(inst->channelCount));
}

// The perceptual engine's way to a frame that fits: the offset searched from
// the estimates, one step (four quarters) coarser while the exact count
// exceeds the budget, up to the coarsest offset, which is taken whatever it
// counts.
class PerceptualFit final : public FitSteps {
public:
    PerceptualFit(EncoderInstance *inst, const BandState *before, const FrameBudget &budget,
                  int offset)
        : inst_(inst), before_(before), budget_(budget), offset_(offset) {}
    int quantize() override {
        estimate_ = commitOffset(inst_, offset_, before_);
        return frameBytes(inst_);
    }
    // A frame taken teaches the estimate's bias and sets the fullness that
    // the ADTS header reports.
    bool takes(int bytes) override {
        const int exact = 8 * bytes;
        if (exact > budget_.most && offset_ < kHighestOffset) return false;
        BitReservoir &reservoir = inst_->perceptual->reservoir;
        reservoir.estimateBias += kBiasSmoothing * (exact - estimate_ - reservoir.estimateBias);
        inst_->adtsBufferFullness =
            adtsBufferFullness(&reservoir, static_cast<int>(inst_->channelCount), exact);
        inst_->perceptual->chosenOffset = offset_;
        return true;
    }
    bool coarsen() override {
        if (offset_ >= kHighestOffset) return false;
        offset_ = std::min(offset_ + 4, kHighestOffset);
        return true;
    }
    int quantizeSilence() override {
        prepareChannels(inst_);
        commitOffset(inst_, kHighestOffset, before_);
        return frameBytes(inst_);
    }

private:
    EncoderInstance *inst_;
    const BandState *before_;
    FrameBudget budget_;
    int offset_;
    int estimate_ = 0;
};

// A frame below the budget's least would leave the reservoir overflowing,
// and the bits it cannot hold would be lost to the rate: the frame is padded
// with fill elements up to the least, rounded down to whole bytes (so that
// the reservoir ends full, never beyond, as it does without the padding:
// the padding adds bytes and changes nothing else; see spendFrameBits). Silence,
// pauses and fades keep the asked rate so. Returns the frame's size in
// bytes.
int padToLeast(EncoderInstance *inst, const FrameBudget &budget, int bytes, int limitBytes) {
    PerceptualEngine &p = *inst->perceptual;
    p.overflowing = false;
    if (bytes < 0) return bytes;
    const int target = std::min(limitBytes, budget.least / 8);
    p.overflowing = target > bytes;
    if (p.overflowing && p.padsToRate) {
        inst->paddedFrameBytes = target;
        bytes = frameBytes(inst);
    }
    // Also for a frame sent as silence, which the fit did not take.
    inst->adtsBufferFullness =
        adtsBufferFullness(&p.reservoir, static_cast<int>(inst->channelCount), 8 * bytes);
    return bytes;
}

} // namespace

// The rate per channel the engine codes at: the asked one, or without one
// the rate the quality factor lands near.
double engineRate(const EncoderConfig &cfg) {
    return cfg.bitRate != 0 ? cfg.bitRate : rateForQuality(cfg.quantQuality);
}

void restartRateControl(EncoderInstance *inst) {
    const EncoderConfig &cfg = inst->config;
    const double averageBits =
        static_cast<double>(cfg.bitRate) * inst->channelCount * kLines / inst->sampleRate;
    // Without a rate, the quality factor sets a constant offset: 100 (the
    // default) lands near 128 kbit/s for stereo music, 10 near 40 and 500
    // near 320.
    const double q = std::max(1u, cfg.quantQuality) / static_cast<double>(kDefaultQuality);
    const double offset =
        averageBits > 0.0
            ? 0.0
            : kDefaultQualityOffset -
                  portableLog2(q) * (q < 1.0 ? kOffsetPerHalvedQuality : kOffsetPerDoubledQuality);
    resetBitReservoir(&inst->perceptual->reservoir, averageBits,
                      static_cast<int>(inst->channelCount), offset);
}

int quantizeToBudget(EncoderInstance *inst, int limitBytes) {
    BitReservoir &reservoir = inst->perceptual->reservoir;
    BandState before[kMaxChannels];
    for (uint32_t i = 0; i < inst->channelCount; i++)
        before[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    prepareChannels(inst);

    FrameBudget budget = frameBudget(&reservoir, 8 * limitBytes);
    bool shortBlocks = false;
    for (uint32_t i = 0; i < inst->channelCount; i++)
        shortBlocks = shortBlocks || inst->coders[i].blockType == EIGHT_SHORT_SEQUENCE;
    // A core under band replication (a frame extension) keeps the whole
    // reservoir: the cap was measured on Low Complexity only, and on HE v2
    // inputs of a frame or two it starved the first frames.
    if (!shortBlocks && inst->extension == nullptr && reservoir.averageBits > 0.0) {
        // Never below the least: a frame there would overflow the reservoir.
        const int cap = static_cast<int>(kLongFrameMostShare * reservoir.averageBits);
        budget.most = std::min(budget.most, std::max(cap, budget.least));
    }
    const int start = std::clamp(static_cast<int>(std::lround(4.0 * reservoir.offset)),
                                 kLowestOffset, kHighestOffset);
    PerceptualFit steps(inst, before, budget, searchOffset(inst, start, budget));
    return padToLeast(inst, budget, fitOrSilence(inst, steps, limitBytes), limitBytes);
}

void steerPerceptualRate(EncoderInstance *inst, int bytes) {
    const PerceptualEngine &p = *inst->perceptual;
    spendFrameBits(&inst->perceptual->reservoir, 8 * bytes, p.overflowing, 0.25 * p.chosenOffset);
}

double rateForQuality(uint32_t quality) {
    // About 20 kbit/s per channel at quality 10, 64 at 100 and 160 at 500.
    const double q = std::max(quality, 1u) / static_cast<double>(kDefaultQuality);
    return kDefaultQualityRate * portablePow(q, q < 1.0 ? 0.505 : 0.57);
}

namespace {

// Rate per channel against the bandwidth worth coding at it (44.1 and
// 48 kHz); between rows the bandwidth is interpolated.
struct BandwidthRow {
    double rate;
    double bandwidth;
};

// One channel alone. From 32 kbit/s up the band stays a little above where
// the decoded band of other encoders ends at the same rate (9.8 kHz at 32,
// 12.7 at 40 and 48, 14.3 at 64 kbit/s, white noise): listeners and PEAQ's
// advanced version hear a narrower band before they hear the noise.
const BandwidthRow kSingleRows[] = {
    {12000, 4500},  {16000, 5500},  {24000, 7700},  {32000, 10000}, {40000, 13000},
    {48000, 16000}, {56000, 17000}, {64000, 18000}, {80000, 19500}, {96000, 20000},
};
// Channels of a pair share what mid/side and intensity save, and their
// band opens at a lower rate per channel (other encoders end theirs at 6.8 kHz
// at 32 kbit/s a pair, 9.9 at 40 and 48, 13.5 at 56 and 64, 14.5 at 80 and
// 96, 15.7 at 112 and 128).
const BandwidthRow kPairRows[] = {
    {12000, 4500},  {16000, 7000},  {20000, 10100}, {24000, 10500}, {28000, 13700}, {32000, 14000},
    {40000, 15000}, {48000, 16000}, {56000, 17000}, {64000, 18000}, {80000, 19500}, {96000, 20000},
};

template <int N> double interpolate(const BandwidthRow (&rows)[N], double rate) {
    if (rate <= rows[0].rate) return rows[0].bandwidth * rate / rows[0].rate;
    for (int k = 1; k < N; k++) {
        if (rate > rows[k].rate) continue;
        const BandwidthRow &lo = rows[k - 1];
        const BandwidthRow &hi = rows[k];
        return lo.bandwidth +
               (hi.bandwidth - lo.bandwidth) * (rate - lo.rate) / (hi.rate - lo.rate);
    }
    return rows[N - 1].bandwidth;
}

} // namespace

uint32_t perceptualBandwidth(uint32_t bitRate, uint32_t sampleRate, uint32_t quality,
                             uint32_t channelCount) {
    // Without a rate, the quality factor stands for the rate it lands near.
    const double rate = bitRate != 0 ? bitRate : rateForQuality(quality);
    double bandwidth =
        channelCount > 1 ? interpolate(kPairRows, rate) : interpolate(kSingleRows, rate);
    constexpr double kLowestBandwidth = 3000.0;
    constexpr double kLargestShareOfNyquist = 0.92;
    bandwidth = std::max(bandwidth, kLowestBandwidth);
    bandwidth = std::min(bandwidth, kLargestShareOfNyquist * 0.5 * sampleRate);
    return static_cast<uint32_t>(bandwidth);
}

uint32_t settlePerceptualRate(EncoderConfig *config, uint32_t sampleRate, uint32_t channelCount) {
    if (config->bandWidth == 0)
        config->bandWidth = perceptualBandwidth(
            config->bitRate, sampleRate,
            std::clamp(config->quantQuality, kLowestQuality, kHighestQuality), channelCount);
    return config->bandWidth;
}
