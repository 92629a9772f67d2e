// Scale factors from the allowed noise of each band, one frame-wide offset,
// and sections of fewest bits.
#include "engine/perceptual/perceptual_quantizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "coding/codebook_selection.h"
#include "coding/huffman.h"
#include "core/channel_coder.h"
#include "core/portable_math.h"
#include "dsp/dsp_kernels.h"

namespace {

constexpr int kLines = 1024;
constexpr int kScaleOffset = 100; // the scale factor of unit gain
constexpr int kLargestScale = 255;
constexpr int kLargestDrop = 60; // scale-factor differences stay in -60..+59
constexpr int kLargestRise = 59;
constexpr int kLargestValue = 8191;
// Values are rounded down from this fraction: a little below one half,
// which saves bits for less noise than it adds.
constexpr double kRoundingOffset = 0.4054;
// A band whose scale factor lands this close (steps, 1.5 dB of noise each) to
// the band before takes that band's: PEAQ on music prefers the bits saved.
constexpr int kScaleSnap = 3;
// Mean squared error of uniform quantization in the |x|^(3/4) domain, carried
// back to the spectrum: (4/27) sqrt|x| 2^(3 (sf - 100) / 8) per line.
constexpr double kNoisePerRootLine = 4.0 / 27.0;
constexpr int kSilentAlways = INT_MIN;
constexpr int kNeverSilent = INT_MAX;
constexpr int kCodebooks = kIntensityCodebook + 1; // 0..11 and 13..15 (12 is reserved)
// Noise energies: a band's energy E is sent as round(2 log2 E).
constexpr int kNeverNoise = INT_MAX;
constexpr int kUnreachable = INT_MAX / 4;

struct ScaleTables {
    double quantizing[kLargestScale + 1];     // 2^(-3 (sf - 100) / 16)
    double reconstructing[kLargestScale + 1]; // 2^((sf - 100) / 4)
    ScaleTables() {
        for (int sf = 0; sf <= kLargestScale; sf++) {
            quantizing[sf] = portablePow(2.0, -3.0 * (sf - kScaleOffset) / 16.0);
            reconstructing[sf] = portablePow(2.0, 0.25 * (sf - kScaleOffset));
        }
    }
};

const ScaleTables &scaleTables() {
    static const ScaleTables tables;
    return tables;
}

int clampScale(int sf) {
    return std::clamp(sf, 0, kLargestScale);
}

// Quantizes band b at scale factor sf; returns whether any value is non-zero.
bool quantizeBand(PerceptualChannel *ch, int b, int sf) {
    const int s = ch->start[b];
    return dspKernels().quantizeMagnitudes(ch->magnitude + s, ch->negative + s,
                                           scaleTables().quantizing[sf], kRoundingOffset,
                                           ch->quantized + s, ch->start[b + 1] - s);
}

void clearBand(PerceptualChannel *ch, int b, int mark) {
    for (int i = ch->start[b]; i < ch->start[b + 1]; i++) ch->quantized[i] = 0;
    ch->scale[b] = mark;
}

// Offset (whole steps) from which the allowed noise reaches `ratio` times
// the allowed noise at offset 0.
int offsetFor(double ratio) {
    return static_cast<int>(std::ceil(std::clamp(8.0 / 3.0 * std::log2(ratio), -1000.0, 1000.0)));
}

int scalefactorBits(int difference) {
    const int index = std::clamp(difference + kScalefactorIndexOffset, 0, kScalefactorEntries - 1);
    return huff12[index][0];
}

int sectionHeaderBits(bool shortBlock) {
    return 4 + (shortBlock ? 3 : 5);
}

// The bits of the scale-factor and noise-energy chains as bands join them.
struct ChainCost {
    int lastScale = -1;
    int lastNoise = INT_MIN;
    int scale(int sf) {
        const int bits = lastScale >= 0 ? scalefactorBits(sf - lastScale) : 0;
        lastScale = sf;
        return bits;
    }
    int lastPosition = 0;
    int position(int value) {
        const int bits = scalefactorBits(value - lastPosition);
        lastPosition = value;
        return bits;
    }
    int noise(int energy) {
        const int bits =
            lastNoise == INT_MIN ? kFirstNoiseBits : scalefactorBits(energy - lastNoise);
        lastNoise = energy;
        return bits;
    }
};

void prepareBand(PerceptualChannel *ch, int b, const BandPlan &plan) {
    const double allowed = plan.allowedNoise;
    const double zeroRatio = plan.zeroRatio;
    const double substitutionShare = plan.substitutionShare;
    ch->intensityBook[b] = plan.intensityBook;
    ch->intensityPosition[b] = plan.intensityPosition;
    double rootSum = 0.0;
    double largest = 0.0;
    double energy = 0.0;
    for (int i = ch->start[b]; i < ch->start[b + 1]; i++) {
        const double root = ch->root[i];
        rootSum += root;
        energy += root * root * root * root;
        largest = std::max(largest, ch->magnitude[i]);
    }
    ch->scale[b] = kSilentBand;
    ch->noiseFrom[b] = kNeverNoise;
    ch->noiseEnergy[b] = 0;
    if (largest <= 0.0) {
        ch->baseScale[b] = ch->finestScale[b] = ch->coarsestScale[b] = kLargestScale;
        ch->silentFrom[b] = kSilentAlways;
        return;
    }
    const double noise = allowed > 0.0 ? allowed : 1e-30;
    const double base = kScaleOffset + 8.0 / 3.0 * std::log2(noise / (kNoisePerRootLine * rootSum));
    ch->baseScale[b] = static_cast<int>(std::floor(std::clamp(base, -1000.0, 1000.0)));
    const double finest = kScaleOffset + 16.0 / 3.0 * std::log2(largest / (kLargestValue + 0.09));
    ch->finestScale[b] = clampScale(static_cast<int>(std::ceil(finest)));
    const double coarsest =
        kScaleOffset + 16.0 / 3.0 * std::log2(largest / (1.0 - kRoundingOffset));
    ch->coarsestScale[b] =
        std::max(ch->finestScale[b], clampScale(static_cast<int>(std::floor(coarsest))));
    if (!(zeroRatio > 0.0))
        ch->silentFrom[b] = kSilentAlways;
    else if (!std::isfinite(zeroRatio))
        ch->silentFrom[b] = kNeverSilent;
    else
        ch->silentFrom[b] = offsetFor(zeroRatio);
    if (substitutionShare > 0.0 && energy > 0.0) {
        ch->noiseEnergy[b] = static_cast<int>(std::lround(2.0 * std::log2(energy)));
        ch->noiseFrom[b] = offsetFor(energy * substitutionShare / noise);
    }
}

// Keeps consecutive noise energies within reach of each other.
void limitNoiseChain(PerceptualChannel *ch) {
    int last = INT_MIN;
    for (int b = 0; b < ch->bandCount; b++) {
        if (ch->scale[b] != kNoiseBand) continue;
        if (last != INT_MIN)
            ch->noiseEnergy[b] =
                std::clamp(ch->noiseEnergy[b], last - kLargestDrop, last + kLargestRise);
        last = ch->noiseEnergy[b];
    }
}

// Keeps consecutive intensity positions within reach of each other, the
// first within reach of 0.
void limitPositionChain(PerceptualChannel *ch) {
    int last = 0;
    for (int b = 0; b < ch->bandCount; b++) {
        if (ch->intensityBook[b] == 0) continue;
        ch->intensityPosition[b] =
            std::clamp(ch->intensityPosition[b], last - kLargestDrop, last + kLargestRise);
        last = ch->intensityPosition[b];
    }
}

// The first noise energy is sent as a 9-bit offset from global_gain; an
// energy outside that reach is pinned to it, and the rest of the chain moves
// with it.
void fitFirstNoiseEnergy(PerceptualChannel *ch, int first, int globalGain) {
    const int base = globalGain - kNoiseEnergyOffset - kFirstNoiseBias;
    const int pinned = std::clamp(ch->noiseEnergy[first], base, base + (1 << kFirstNoiseBits) - 1);
    const int shift = pinned - ch->noiseEnergy[first];
    if (shift == 0) return;
    for (int b = first; b < ch->bandCount; b++)
        if (ch->scale[b] == kNoiseBand) ch->noiseEnergy[b] += shift;
}

// Moves every coded band's scale factor into reach of the one before it
// (differences -60..+59, values 0..255); a band that moves is quantized
// again and stays coded even if it became silent.
void limitScaleChain(PerceptualChannel *ch) {
    int last = -1;
    for (int b = 0; b < ch->bandCount; b++) {
        if (ch->scale[b] < 0) continue;
        if (last < 0) {
            last = ch->scale[b];
            continue;
        }
        const int sf =
            clampScale(std::clamp(ch->scale[b], last - kLargestDrop, last + kLargestRise));
        if (sf != ch->scale[b]) {
            ch->scale[b] = sf;
            quantizeBand(ch, b, sf);
        }
        last = sf;
    }
}

// Codebook of every band with the fewest bits for spectral data and section
// data together, group by group (sections never cross a group).
void chooseSections(const PerceptualChannel *ch, int *codebooks) {
    const int header = sectionHeaderBits(ch->shortBlock);
    const int groups = ch->perGroup > 0 ? ch->bandCount / ch->perGroup : 0;
    static thread_local int cost[kPerceptualMaxBands][kCodebooks];
    static thread_local int from[kPerceptualMaxBands][kCodebooks];
    for (int g = 0; g < groups; g++) {
        const int first = g * ch->perGroup;
        const int end = first + ch->perGroup;
        for (int b = first; b < end; b++) {
            int bits[kCodebooks];
            for (int k = 0; k < kCodebooks; k++) bits[k] = kUnreachable;
            if (ch->scale[b] == kSilentBand) {
                bits[0] = 0;
            } else if (ch->scale[b] == kNoiseBand) {
                bits[kNoiseCodebook] = 0;
            } else if (ch->scale[b] == kIntensityBand) {
                bits[ch->intensityBook[b]] = 0;
            } else {
                countAllCodebooks(ch->quantized, ch->start[b], ch->start[b + 1], bits);
                bits[0] = kUnreachable;
                for (int k = 1; k <= kLastSpectrumCodebook; k++)
                    if (bits[k] >= kUnusableCodebook) bits[k] = kUnreachable;
            }
            int bestBefore = 0;
            if (b > first)
                for (int k = 1; k < kCodebooks; k++)
                    if (cost[b - 1][k] < cost[b - 1][bestBefore]) bestBefore = k;
            for (int k = 0; k < kCodebooks; k++) {
                if (bits[k] >= kUnreachable) {
                    cost[b][k] = kUnreachable;
                    continue;
                }
                if (b == first) {
                    cost[b][k] = header + bits[k];
                    from[b][k] = -1;
                    continue;
                }
                const int stay = cost[b - 1][k];
                const int change = cost[b - 1][bestBefore] + header;
                from[b][k] = stay <= change ? k : bestBefore;
                cost[b][k] = std::min(stay, change) + bits[k];
            }
        }
        int k = 0;
        for (int j = 1; j < kCodebooks; j++)
            if (cost[end - 1][j] < cost[end - 1][k]) k = j;
        for (int b = end - 1; b >= first; b--) {
            codebooks[b] = k;
            if (b > first) k = from[b][k];
        }
    }
}

} // namespace

void preparePerceptualChannel(PerceptualChannel *ch, const ChannelCoder *coder,
                              const double *spectrum, const BandPlan *plans) {
    ch->bandCount = std::clamp(coder->bandCount, 0, kPerceptualMaxBands);
    const int groups = std::max(coder->groupCount, 1);
    ch->perGroup = ch->bandCount / groups;
    ch->shortBlock = coder->blockType == EIGHT_SHORT_SEQUENCE;
    for (int b = 0; b <= ch->bandCount; b++) {
        ch->start[b] = std::clamp(coder->bandOffsets[b], 0, kLines);
        if (b > 0) ch->start[b] = std::max(ch->start[b], ch->start[b - 1]);
    }
    for (int i = 0; i < kLines; i++) {
        const double x = std::isfinite(spectrum[i]) ? spectrum[i] : 0.0;
        const double a = std::fabs(x);
        ch->root[i] = std::sqrt(a);
        ch->magnitude[i] = std::sqrt(a * ch->root[i]);
        ch->negative[i] = x < 0.0;
        ch->quantized[i] = 0;
    }
    ch->quantizedAt = INT_MIN;
    for (int b = 0; b < ch->bandCount; b++) prepareBand(ch, b, plans[b]);
}

int quantizePerceptualChannel(PerceptualChannel *ch, int offsetQuarters) {
    if (ch->quantizedAt == offsetQuarters) return ch->estimatedBits;
    // A fraction of a step raises the upper part of each group's bands by one
    // more step, so the frame's noise follows the offset between whole steps.
    const int whole = offsetQuarters >= 0 ? offsetQuarters / 4 : -((3 - offsetQuarters) / 4);
    const int quarters = offsetQuarters - 4 * whole;
    const int perGroup = std::max(ch->perGroup, 1);
    ChainCost chains;
    int bits = 0;
    int previousBook = -1;
    for (int b = 0; b < ch->bandCount; b++) {
        if (b % perGroup == 0) previousBook = -1;
        const int offset = whole + (4 * (b % perGroup) >= (4 - quarters) * perGroup ? 1 : 0);
        int book = 0;
        if (ch->intensityBook[b] != 0) {
            clearBand(ch, b, kIntensityBand);
            book = ch->intensityBook[b];
            bits += chains.position(ch->intensityPosition[b]);
        } else if (offset >= ch->silentFrom[b]) {
            clearBand(ch, b, kSilentBand);
        } else if (offset >= ch->noiseFrom[b]) {
            clearBand(ch, b, kNoiseBand);
            book = kNoiseCodebook;
            bits += chains.noise(ch->noiseEnergy[b]);
        } else {
            int target = ch->baseScale[b] + offset;
            // A few steps away from the band before cost more scale-factor
            // bits than the noise they move is worth: stay on its scale.
            if (chains.lastScale >= 0 && std::abs(target - chains.lastScale) <= kScaleSnap)
                target = chains.lastScale;
            const int sf = clampScale(std::clamp(target, ch->finestScale[b], ch->coarsestScale[b]));
            if (quantizeBand(ch, b, sf)) {
                ch->scale[b] = sf;
                int bandBits = 0;
                book = cheapestCodebook(ch->quantized, ch->start[b], ch->start[b + 1], &bandBits);
                bits += bandBits + chains.scale(sf);
            } else {
                ch->scale[b] = kSilentBand;
            }
        }
        if (book != previousBook) bits += sectionHeaderBits(ch->shortBlock);
        previousBook = book;
    }
    ch->quantizedAt = offsetQuarters;
    ch->estimatedBits = bits;
    return bits;
}

void finishPerceptualChannel(PerceptualChannel *ch, ChannelCoder *coder, const double *pow43) {
    // What follows changes the quantized values: the next quantization starts
    // afresh.
    ch->quantizedAt = INT_MIN;
    limitScaleChain(ch);
    limitNoiseChain(ch);
    limitPositionChain(ch);
    const int bandCount = ch->bandCount;
    int firstScaled = -1;
    int firstNoise = -1;
    int lastSent = -1;
    for (int b = 0; b < bandCount; b++) {
        if (ch->scale[b] == kSilentBand) continue;
        if (ch->scale[b] == kNoiseBand && firstNoise < 0) firstNoise = b;
        if (ch->scale[b] >= 0 && firstScaled < 0) firstScaled = b;
        lastSent = b;
    }
    double *requantized = coder->requantized;
    for (int i = 0; i < kLines; i++) requantized[i] = 0.0;
    coder->codewordCount = 0;
    if (lastSent < 0) {
        // Nothing to code: one silent band in every window group (and silent
        // bands up to the partner's count, should a pair widen it).
        for (int b = 0; b < kPerceptualMaxBands; b++) coder->codebooks[b] = 0;
        coder->scaleFactors[0] = kScaleOffset;
        coder->globalGain = kScaleOffset;
        OutputBits(coder, 0, ch->quantized, 0, 0);
        coder->maxSfb = 1;
        coder->bandCount = coder->groupCount > 1 ? coder->groupCount : 1;
        return;
    }
    chooseSections(ch, coder->codebooks);
    // global_gain starts the scale-factor chain; without scaled bands it is
    // chosen so that the first noise energy sits in the middle of its range.
    coder->globalGain = firstScaled >= 0 ? ch->scale[firstScaled]
                        : firstNoise >= 0
                            ? clampScale(ch->noiseEnergy[firstNoise] + kNoiseEnergyOffset)
                            : kScaleOffset;
    if (firstNoise >= 0) fitFirstNoiseEnergy(ch, firstNoise, coder->globalGain);
    for (int b = 0; b < bandCount; b++) {
        const int sf = ch->scale[b];
        coder->scaleFactors[b] = sf == kIntensityBand ? ch->intensityPosition[b]
                                 : sf == kNoiseBand   ? ch->noiseEnergy[b]
                                 : sf == kSilentBand  ? coder->globalGain
                                                      : sf;
        if (sf >= 0) {
            const double r = scaleTables().reconstructing[sf];
            for (int i = ch->start[b]; i < ch->start[b + 1]; i++) {
                const int q = ch->quantized[i];
                const double v = pow43[q < 0 ? -q : q] * r;
                requantized[i] = q < 0 ? -v : v;
            }
        }
        OutputBits(coder, coder->codebooks[b], ch->quantized, ch->start[b],
                   ch->start[b + 1] - ch->start[b]);
    }
    // Long blocks (and short blocks in one group) transmit bands up to the
    // last one sent.
    if (coder->groupCount <= 1) coder->bandCount = coder->maxSfb = lastSent + 1;
}
