#include "engine/perceptual/perceptual_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitstream/frame_writer.h"
#include "core/encoder_instance.h"
#include "engine/engine.h"
#include "engine/frame_settings.h"
#include "engine/grouped_spectrum.h"
#include "engine/perceptual/intensity_stereo.h"
#include "engine/transmitted_bands.h"

namespace {

constexpr int kLines = 1024;
// Offsets are counted in quarter steps.
constexpr int kLargestSearchStep = 64;
constexpr int kLowestOffset = -96;
constexpr int kHighestOffset = 480;
constexpr double kBiasSmoothing = 0.2;
// Constant quality: the offset (steps) at the default quality factor, and how
// far it moves per halving and per doubling of the factor.
constexpr double kDefaultQualityRate = 64000.0; // bit/s per channel it lands near
constexpr double kDefaultQualityOffset = 1.5;
constexpr double kOffsetPerHalvedQuality = 3.2;
constexpr double kOffsetPerDoubledQuality = 6.5;
// Noise substitution: bands from this frequency up whose tonality is below
// kSubstitutionTonality, once coding them would leave less than
// kSubstitutionSnr dB. The ratio falls with the rate, to nothing at
// kCodedEverywhere bit/s per channel, where the bands are worth coding.
constexpr double kLowestSubstitutedHz = 4000.0;
constexpr double kSubstitutionTonality = 0.6;
constexpr double kSubstitutionSnr = 10.0;
constexpr double kFullSubstitutionRate = 48000.0;
constexpr double kCodedEverywhere = 64000.0;
// Intensity stereo (Low Complexity pairs that share a window, long blocks):
// bands from kIntensityLowestHz at kIntensityLowRate bit/s per channel,
// moving up to kIntensityHighestHz at kIntensityHighRate, none above; bands
// whose channels correlate by less than kIntensityCorrelation stay apart.
constexpr double kIntensityLowestHz = 4000.0;
constexpr double kIntensityHighestHz = 11000.0;
constexpr double kIntensityLowRate = 24000.0;
constexpr double kIntensityHighRate = 44000.0;
constexpr double kIntensityCorrelation = 0.6;

template <typename T> T *allocate(uint32_t count) {
    return static_cast<T *>(std::calloc(count, sizeof(T)));
}

// Allowed noise of band b of the coded layout (the finest that every window
// of its group needs, for noise spread over the windows as the quantizer
// spreads it) and the factor by which it must grow before the band may be
// left silent.
void bandAllowance(const BandNoise &noise, const double *x, int first, int end, int b,
                   double *allowed, double *zeroRatio) {
    const int windows = std::clamp(noise.windows[b], 1, kNoiseWindows);
    const int width = (end - first) / windows;
    double root[kNoiseWindows];
    double rootTotal = 0.0;
    double ratio = 0.0;
    for (int w = 0; w < windows; w++) {
        double r = 0.0;
        double e = 0.0;
        for (int i = first + w * width; i < first + (w + 1) * width; i++) {
            r += std::sqrt(std::fabs(x[i]));
            e += x[i] * x[i];
        }
        root[w] = r;
        rootTotal += r;
        const double t = noise.threshold[b][w];
        ratio = std::max(ratio, t > 0.0 ? e / t : (e > 0.0 ? HUGE_VAL : 0.0));
    }
    double a = HUGE_VAL;
    for (int w = 0; w < windows; w++)
        if (root[w] > 0.0) a = std::min(a, noise.threshold[b][w] * rootTotal / root[w]);
    *allowed = std::isfinite(a) ? a : 0.0;
    *zeroRatio = ratio;
}

// The masking thresholds of channel i in its coded band layout.
void mapThresholds(EncoderInstance *inst, const FrameSettings &settings, int i) {
    const ChannelCoder &c = inst->coders[i];
    const MaskingResult &mask = inst->perceptual->masks[i];
    BandNoise &noise = inst->perceptual->noise[i];
    const int bands = std::min(c.bandCount, kNoiseBands);
    for (int b = 0; b < kNoiseBands; b++) {
        noise.substitutable[b] = false;
        noise.intensityBook[b] = 0;
    }
    if (c.blockType != EIGHT_SHORT_SEQUENCE) {
        // Noise substitution: long blocks of Low Complexity streams only (a
        // predictor cannot follow a decoder's random noise), noise-like bands
        // high enough up that their fine structure is not heard.
        const bool substitution = settings.objectType == NUBOENC_LOW && !inst->elements[i].lfe;
        const double hzPerLine = 0.5 * inst->sampleRate / kBlockLength;
        for (int b = 0; b < bands; b++) {
            noise.windows[b] = 1;
            noise.threshold[b][0] = b < mask.bandCount ? mask.threshold[0][b] : 0.0;
            noise.substitutable[b] = substitution && b < mask.bandCount &&
                                     c.bandOffsets[b] * hzPerLine >= kLowestSubstitutedHz &&
                                     mask.tonality[0][b] < kSubstitutionTonality;
        }
        return;
    }
    const int groups = std::max(c.groupCount, 1);
    const int perGroup = bands / groups;
    int window = 0;
    for (int g = 0; g < groups; g++) {
        const int length = std::clamp(c.groupLengths[g], 1, kNoiseWindows);
        for (int b = 0; b < perGroup; b++) {
            const int j = g * perGroup + b;
            noise.windows[j] = length;
            for (int k = 0; k < length; k++)
                noise.threshold[j][k] = b < mask.bandCount && window + k < kMaskingWindows
                                            ? mask.threshold[window + k][b]
                                            : 0.0;
        }
        window += length;
    }
}

void prepareChannels(EncoderInstance *inst) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        const ChannelCoder &c = inst->coders[i];
        const double *x = inst->spectrum[i];
        const BandNoise &noise = inst->perceptual->noise[i];
        BandPlan plans[kPerceptualMaxBands] = {};
        const int bands = std::min(c.bandCount, kPerceptualMaxBands);
        for (int b = 0; b < bands; b++) {
            const int first = std::clamp(c.bandOffsets[b], 0, kLines);
            const int end = std::clamp(c.bandOffsets[b + 1], first, kLines);
            BandPlan &plan = plans[b];
            bandAllowance(noise, x, first, end, b, &plan.allowedNoise, &plan.zeroRatio);
            plan.substitutionShare =
                noise.substitutable[b] ? inst->perceptual->substitutionShare : 0.0;
            plan.intensityBook = noise.intensityBook[b];
            plan.intensityPosition = noise.intensityPosition[b];
        }
        preparePerceptualChannel(&inst->perceptual->work[i], &c, x, plans);
    }
}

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

// The first band of a long block that starts at or above hz.
int firstBandFrom(const ChannelCoder &c, double hz, uint32_t sampleRate) {
    const double hzPerLine = 0.5 * sampleRate / kBlockLength;
    int b = 0;
    while (b < c.bandCount && c.bandOffsets[b] * hzPerLine < hz) b++;
    return b;
}

// The rate per channel the engine codes at: the asked one, or without one
// the rate the quality factor lands near.
double engineRate(const EncoderConfig &cfg) {
    return cfg.bitRate != 0 ? cfg.bitRate : rateForQuality(cfg.quantQuality);
}

} // namespace

bool openPerceptualEngine(EncoderInstance *inst) {
    inst->perceptual = allocate<PerceptualEngine>(1);
    if (inst->perceptual == nullptr) return false;
    PerceptualEngine &p = *inst->perceptual;
    const uint32_t n = inst->channelCount;
    p.history = allocate<MaskingHistory>(n);
    p.masks = allocate<MaskingResult>(n);
    p.noise = allocate<BandNoise>(n);
    p.work = allocate<PerceptualChannel>(n);
    const SampleRateInfo *r = inst->rateInfo;
    buildMaskingTables(&p.tables, static_cast<int>(inst->sampleRate), r->longWidths,
                       r->longBandCount, r->shortWidths, r->shortBandCount);
    return p.history && p.masks && p.noise && p.work;
}

void closePerceptualEngine(EncoderInstance *inst) {
    PerceptualEngine *p = inst->perceptual;
    if (p == nullptr) return;
    std::free(p->history);
    std::free(p->masks);
    std::free(p->noise);
    std::free(p->work);
    std::free(p);
    inst->perceptual = nullptr;
}

void restartPerceptualEngine(EncoderInstance *inst) {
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
                  std::log2(q) * (q < 1.0 ? kOffsetPerHalvedQuality : kOffsetPerDoubledQuality);
    if (inst->perceptual == nullptr) return;
    // The noise share (of a band's energy) at which coding gives way to noise.
    const double perChannel = engineRate(cfg);
    const double snr = kSubstitutionSnr * std::clamp((kCodedEverywhere - perChannel) /
                                                         (kCodedEverywhere - kFullSubstitutionRate),
                                                     0.0, 1.0);
    inst->perceptual->substitutionShare = snr > 0.0 ? std::pow(10.0, -0.1 * snr) : 0.0;
    inst->perceptual->tables.lowBandEmphasis = lowBandEmphasisFor(perChannel);
    inst->perceptual->intensityFrom =
        cfg.objectType != NUBOENC_LOW || perChannel > kIntensityHighRate
            ? 0.0
            : kIntensityLowestHz + (kIntensityHighestHz - kIntensityLowestHz) *
                                       std::clamp((perChannel - kIntensityLowRate) /
                                                      (kIntensityHighRate - kIntensityLowRate),
                                                  0.0, 1.0);
    resetBitReservoir(&inst->perceptual->reservoir, averageBits,
                      static_cast<int>(inst->channelCount), offset);
    std::memset(inst->perceptual->history, 0, inst->channelCount * sizeof(MaskingHistory));
}

void maskTransformedBlocks(EncoderInstance *inst) {
    PerceptualEngine &p = *inst->perceptual;
    for (uint32_t i = 0; i < inst->channelCount; i++)
        computeMasking(&p.tables, &p.history[i], inst->spectrum[i],
                       inst->coders[i].blockType == EIGHT_SHORT_SEQUENCE, &p.masks[i]);
}

namespace {

// Splits the eight windows of a short block into groups of similar energy:
// a window starts a new group when its energy is far from the group's, so
// that quiet windows before an attack do not share scale factors with it.
void chooseGroups(const double *windowEnergy, ChannelCoder *c) {
    constexpr double kGroupSpread = 4.0; // energy ratio that splits a group
    int groups = 0;
    double groupEnergy = 0.0;
    int length = 0;
    for (int w = 0; w < kMaskingWindows; w++) {
        const double e = windowEnergy[w] + 1.0;
        const double mean = length > 0 ? groupEnergy / length : e;
        if (length > 0 && (e > kGroupSpread * mean || e * kGroupSpread < mean)) {
            c->groupLengths[groups++] = length;
            groupEnergy = 0.0;
            length = 0;
        }
        groupEnergy += e;
        length++;
    }
    c->groupLengths[groups++] = length;
    for (int g = groups; g < kMaskingWindows; g++) c->groupLengths[g] = 0;
    c->groupCount = groups;
}

void addWindowEnergies(const MaskingResult &mask, double *windowEnergy) {
    for (int w = 0; w < kMaskingWindows; w++)
        for (int b = 0; b < mask.bandCount; b++) windowEnergy[w] += mask.energy[w][b];
}

} // namespace

void groupShortWindows(EncoderInstance *inst) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        ChannelCoder &c = inst->coders[i];
        const ChannelElement &e = inst->elements[i];
        if (c.blockType != EIGHT_SHORT_SEQUENCE) continue;
        // The second channel of a pair with one window follows its leader.
        if (e.cpe && !e.leading && inst->elements[e.partner].commonWindow) continue;
        double windowEnergy[kMaskingWindows] = {};
        addWindowEnergies(inst->perceptual->masks[i], windowEnergy);
        const bool shared = e.cpe && e.leading && e.commonWindow;
        if (shared) addWindowEnergies(inst->perceptual->masks[e.partner], windowEnergy);
        chooseGroups(windowEnergy, &c);
        if (shared) {
            ChannelCoder &p = inst->coders[e.partner];
            p.groupCount = c.groupCount;
            std::memcpy(p.groupLengths, c.groupLengths, sizeof p.groupLengths);
        }
    }
}

// Keeps substitution to the noise-like bands that the steered offset would
// code with less than the substitution's signal-to-noise ratio anyway.
void keepLikelySubstitutions(EncoderInstance *inst, int i) {
    const ChannelCoder &c = inst->coders[i];
    BandNoise &noise = inst->perceptual->noise[i];
    const double *x = inst->spectrum[i];
    const double allowedGrowth = std::pow(2.0, 0.375 * inst->perceptual->reservoir.offset);
    for (int b = 0; b < std::min(c.bandCount, kNoiseBands); b++) {
        if (!noise.substitutable[b]) continue;
        double e = 0.0;
        for (int k = c.bandOffsets[b]; k < c.bandOffsets[b + 1]; k++) e += x[k] * x[k];
        const double share = inst->perceptual->substitutionShare;
        noise.substitutable[b] = share > 0.0 && e * share <= noise.threshold[b][0] * allowedGrowth;
    }
}

void codeStereoByMasking(EncoderInstance *inst, const FrameSettings &settings) {
    const int n = static_cast<int>(inst->channelCount);
    for (int i = 0; i < n; i++) {
        mapThresholds(inst, settings, i);
        keepLikelySubstitutions(inst, i);
    }
    for (int i = 0; i < n; i++) {
        ChannelElement &e = inst->elements[i];
        e.msMaskPresent = 0;
        if (!(e.present && e.cpe && e.leading) || e.partner < 0 || e.partner >= n) continue;
        ChannelElement &partner = inst->elements[e.partner];
        partner.msMaskPresent = 0;
        if (!e.commonWindow || !settings.allowMidSide) continue;
        BandNoise &leftNoise = inst->perceptual->noise[i];
        BandNoise &rightNoise = inst->perceptual->noise[e.partner];
        if (inst->perceptual->intensityFrom > 0.0)
            codeIntensityByMasking(
                &inst->coders[i], inst->spectrum[i], inst->spectrum[e.partner], &leftNoise,
                &rightNoise,
                firstBandFrom(inst->coders[i], inst->perceptual->intensityFrom, inst->sampleRate),
                kIntensityCorrelation);
        // A band sent as noise or as intensity cannot be coded as mid/side.
        bool separate[kNoiseBands];
        for (int b = 0; b < kNoiseBands; b++)
            separate[b] = leftNoise.substitutable[b] || rightNoise.substitutable[b] ||
                          rightNoise.intensityBook[b] != 0;
        codeMidSideByMasking(&inst->coders[i], &e, &partner, inst->spectrum[i],
                             inst->spectrum[e.partner], &inst->perceptual->noise[i],
                             &inst->perceptual->noise[e.partner], separate);
    }
}

int quantizeToBudget(EncoderInstance *inst, int limitBytes) {
    const int n = static_cast<int>(inst->channelCount);
    BitReservoir &reservoir = inst->perceptual->reservoir;
    BandState before[kMaxChannels];
    for (int i = 0; i < n; i++) before[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    prepareChannels(inst);

    const FrameBudget budget = frameBudget(&reservoir, 8 * limitBytes);
    const int start = std::clamp(static_cast<int>(std::lround(4.0 * reservoir.offset)),
                                 kLowestOffset, kHighestOffset);
    int offset = searchOffset(inst, start, budget);
    for (;;) {
        const int estimate = commitOffset(inst, offset, before);
        const int exact = 8 * countFrameBytes(inst, inst->coders, inst->elements, n);
        if (exact <= budget.most || offset >= kHighestOffset) {
            reservoir.estimateBias += kBiasSmoothing * (exact - estimate - reservoir.estimateBias);
            inst->adtsBufferFullness =
                adtsBufferFullness(&reservoir, static_cast<int>(inst->channelCount), exact);
            inst->perceptual->chosenOffset = offset;
            if (exact <= 8 * limitBytes) return exact / 8;
            break;
        }
        offset = std::min(offset + 4, kHighestOffset);
    }
    // Not even the coarsest quantization fits: send silence.
    for (int i = 0; i < n; i++) std::memset(inst->spectrum[i], 0, kLines * sizeof(double));
    prepareChannels(inst);
    commitOffset(inst, kHighestOffset, before);
    const int bytes = countFrameBytes(inst, inst->coders, inst->elements, n);
    return bytes <= limitBytes ? bytes : -1;
}

void steerPerceptualRate(EncoderInstance *inst, int bytes) {
    spendFrameBits(&inst->perceptual->reservoir, 8 * bytes, 0.25 * inst->perceptual->chosenOffset);
}

double rateForQuality(uint32_t quality) {
    // About 20 kbit/s per channel at quality 10, 64 at 100 and 160 at 500.
    const double q = std::max(quality, 1u) / static_cast<double>(kDefaultQuality);
    return kDefaultQualityRate * std::pow(q, q < 1.0 ? 0.505 : 0.57);
}

uint32_t perceptualBandwidth(uint32_t bitRate, uint32_t sampleRate, uint32_t quality) {
    // Rate per channel against the bandwidth worth coding at it (44.1 and
    // 48 kHz); between rows the bandwidth is interpolated.
    struct Row {
        double rate;
        double bandwidth;
    };
    static const Row kRows[] = {
        {12000, 4500},  {16000, 5500},  {24000, 7000},  {32000, 8500},  {40000, 11500},
        {48000, 16000}, {56000, 17000}, {64000, 18000}, {80000, 19500}, {96000, 20000},
    };
    constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
    // Without a rate, the quality factor stands for the rate it lands near.
    const double rate = bitRate != 0 ? bitRate : rateForQuality(quality);
    double bandwidth = kRows[kRowCount - 1].bandwidth;
    if (rate <= kRows[0].rate) {
        bandwidth = kRows[0].bandwidth * rate / kRows[0].rate;
    } else {
        for (int k = 1; k < kRowCount; k++) {
            if (rate > kRows[k].rate) continue;
            const Row &lo = kRows[k - 1];
            const Row &hi = kRows[k];
            bandwidth = lo.bandwidth +
                        (hi.bandwidth - lo.bandwidth) * (rate - lo.rate) / (hi.rate - lo.rate);
            break;
        }
    }
    constexpr double kLowestBandwidth = 3000.0;
    constexpr double kLargestShareOfNyquist = 0.92;
    bandwidth = std::max(bandwidth, kLowestBandwidth);
    bandwidth = std::min(bandwidth, kLargestShareOfNyquist * 0.5 * sampleRate);
    return static_cast<uint32_t>(bandwidth);
}

uint32_t settlePerceptualRate(EncoderConfig *config, uint32_t sampleRate) {
    if (config->bandWidth == 0)
        config->bandWidth =
            perceptualBandwidth(config->bitRate, sampleRate,
                                std::clamp(config->quantQuality, kLowestQuality, kHighestQuality));
    return config->bandWidth;
}

namespace {

// An LFE channel is coded in long blocks only, as the format asks of an LFE
// element.
void keepLfeLong(EncoderInstance *inst) {
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (e.lfe && !e.cpe) inst->coders[i].blockType = ONLY_LONG_SEQUENCE;
    }
}

// Short windows grouped by their energies, then interleaved and measured, and
// mid/side (and intensity, noise substitution) decided from the masking
// thresholds.
void groupAndCodeStereo(EncoderInstance *inst, const FrameSettings &settings) {
    groupShortWindows(inst);
    groupAndMeasure(inst);
    codeStereoByMasking(inst, settings);
}

void accountFrame(EncoderInstance *inst, const FrameSettings &, int bytes) {
    steerPerceptualRate(inst, bytes);
}

} // namespace

const CodingEngine kPerceptualEngine = {
    kPerceptualEngineIndex,  // modelIndex
    &kPerceptualBlockModel,  // model
    settlePerceptualRate,    // settleRate
    openPerceptualEngine,    // open
    closePerceptualEngine,   // close
    restartPerceptualEngine, // restart
    keepLfeLong,             // settleBlocks
    maskTransformedBlocks,   // analyseSpectrum
    groupAndCodeStereo,      // groupAndCodeStereo
    quantizeToBudget,        // quantizeToFit
    accountFrame,            // accountFrame
};
