// Scale factors from the allowed noise of each band, one frame-wide offset,
// and sections of fewest bits.
#include "coding/perceptual_quantizer.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "coding/codebook_selection.h"
#include "coding/huffman.h"
#include "core/channel_coder.h"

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
// Mean squared error of uniform quantization in the |x|^(3/4) domain, carried
// back to the spectrum: (4/27) sqrt|x| 2^(3 (sf - 100) / 8) per line.
constexpr double kNoisePerRootLine = 4.0 / 27.0;
// Offset limits for silentFrom: an offset is always at or above INT_MIN, and none that is used
// reaches INT_MAX.
constexpr int kSilentAlways = INT_MIN;
constexpr int kNeverSilent = INT_MAX;
constexpr int kCodebooks = 12;
// A quarter of INT_MAX leaves room to add header and band bits to an unreachable cost without
// overflowing.
constexpr int kUnreachable = INT_MAX / 4;

// Both gains are 1 at scale factor 100. Quantizing works on |x|^(3/4), so its exponent is -3/4 of
// the reconstructing one. With |x| = 256 and sf = 116, 64 * 0.125 gives 8, and 8^(4/3) * 16 gives
// 256 again.
struct ScaleTables {
    double quantizing[kLargestScale + 1];     // 2^(-3 (sf - 100) / 16)
    double reconstructing[kLargestScale + 1]; // 2^((sf - 100) / 4)
    ScaleTables() {
        for (int sf = 0; sf <= kLargestScale; sf++) {
            quantizing[sf] = std::pow(2.0, -3.0 * (sf - kScaleOffset) / 16.0);
            reconstructing[sf] = std::pow(2.0, 0.25 * (sf - kScaleOffset));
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
    const double m = scaleTables().quantizing[sf];
    bool any = false;
    for (int i = ch->start[b]; i < ch->start[b + 1]; i++) {
        // The cast truncates, so a scaled magnitude of 0.59 becomes 0 and 0.60 becomes 1.
        int q = static_cast<int>(ch->magnitude[i] * m + kRoundingOffset);
        if (q > kLargestValue) q = kLargestValue;
        any |= q != 0;
        ch->quantized[i] = ch->negative[i] ? -q : q;
    }
    return any;
}

// A scale of -1 marks a band as not coded. Its lines are cleared because an earlier pass at
// another offset may have left values there.
void silenceBand(PerceptualChannel *ch, int b) {
    for (int i = ch->start[b]; i < ch->start[b + 1]; i++) ch->quantized[i] = 0;
    ch->scale[b] = -1;
}

// Pins the table row just as writeDifference does, so counted and written lengths agree. A
// difference of 4 reads row 64.
int scalefactorBits(int difference) {
    const int index = std::clamp(difference + kScalefactorIndexOffset, 0, kScalefactorEntries - 1);
    return huff12[index][0];
}

int sectionHeaderBits(bool shortBlock) {
    return 4 + (shortBlock ? 3 : 5);
}

// Moves every coded band's scale factor into reach of the one before it
// (differences -60..+59, values 0..255); a band that moves is quantized
// again and stays coded even if it became silent.
void limitScaleChain(PerceptualChannel *ch) {
    // Each band is compared with the already adjusted one before it, so one pass is enough: 100,
    // 180, 90 becomes 100, 159, 99. The first coded band never moves.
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
    // cost[b][k] is the fewest bits for the group's bands up to b when b uses codebook k, and
    // from[b][k] is the codebook of band b - 1 on that path. Each group fills its rows in band
    // order before reading them, so values left by earlier calls do not matter.
    static thread_local int cost[kPerceptualMaxBands][kCodebooks];
    static thread_local int from[kPerceptualMaxBands][kCodebooks];
    for (int g = 0; g < groups; g++) {
        const int first = g * ch->perGroup;
        const int end = first + ch->perGroup;
        for (int b = first; b < end; b++) {
            int bits[kCodebooks];
            unsigned int largest = 0;
            for (int i = ch->start[b]; i < ch->start[b + 1]; i++)
                largest = std::max(largest, magnitudeOf(ch->quantized[i]));
            // A coded band needs codebook 1 or higher even when all its values are zero:
            // WriteScalefactors skips codebook 0, which would drop the band from the difference
            // chain that limitScaleChain has set up.
            const int lowest = ch->scale[b] < 0 ? 0 : std::max(1, lowestCodebookFor(largest));
            for (int k = 0; k < kCodebooks; k++) {
                const bool usable = ch->scale[b] < 0 ? k == 0 : k >= lowest;
                bits[k] = usable ? CalcBits(nullptr, k, ch->quantized, ch->start[b],
                                            ch->start[b + 1] - ch->start[b])
                                 : kUnreachable;
            }
            // A change costs the same header whichever codebook it leaves, so only the cheapest
            // path up to the previous band can be worth changing from.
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
                // With a header of 9 bits, if codebook 7 has cost 52 and the best, codebook 5, has
                // 40, changing costs 49 and wins. A tie keeps the section going.
                const int stay = cost[b - 1][k];
                const int change = cost[b - 1][bestBefore] + header;
                from[b][k] = stay <= change ? k : bestBefore;
                cost[b][k] = std::min(stay, change) + bits[k];
            }
        }
        // The cheapest entry of the group's last band fixes its codebook; the from links then give
        // the others, walking backwards.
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

// Works out per band everything that does not depend on the offset, so quantizePerceptualChannel
// can be run at several offsets without going back to the spectrum. The noise and ratio arrays
// need an entry for each band.
void preparePerceptualChannel(PerceptualChannel *ch, const ChannelCoder *coder,
                              const double *spectrum, const double *allowedNoise,
                              const double *zeroRatio) {
    ch->bandCount = std::clamp(coder->bandCount, 0, kPerceptualMaxBands);
    const int groups = std::max(coder->groupCount, 1);
    ch->perGroup = ch->bandCount / groups;
    ch->shortBlock = coder->blockType == EIGHT_SHORT_SEQUENCE;
    // Offsets are forced to rise or stay level within 0..1024, so a band may be empty but never
    // has a negative length.
    for (int b = 0; b <= ch->bandCount; b++) {
        ch->start[b] = std::clamp(coder->bandOffsets[b], 0, kLines);
        if (b > 0) ch->start[b] = std::max(ch->start[b], ch->start[b - 1]);
    }
    for (int i = 0; i < kLines; i++) {
        const double x = std::isfinite(spectrum[i]) ? spectrum[i] : 0.0;
        const double a = std::fabs(x);
        // This is |x|^(3/4) by two square roots: 16 gives sqrt(16 * 4) = 8.
        ch->magnitude[i] = std::sqrt(a * std::sqrt(a));
        ch->negative[i] = x < 0.0;
        ch->quantized[i] = 0;
    }
    for (int b = 0; b < ch->bandCount; b++) {
        double rootSum = 0.0;
        double largest = 0.0;
        for (int i = ch->start[b]; i < ch->start[b + 1]; i++) {
            const double y = ch->magnitude[i];
            rootSum += std::cbrt(y * y); // sqrt|x|
            largest = std::max(largest, y);
        }
        ch->scale[b] = -1;
        if (largest <= 0.0) {
            ch->baseScale[b] = ch->finestScale[b] = ch->coarsestScale[b] = kLargestScale;
            ch->silentFrom[b] = kSilentAlways;
            continue;
        }
        // The tiny floor keeps the logarithm below finite when the allowed noise is zero, negative
        // or not a number.
        const double noise = allowedNoise[b] > 0.0 ? allowedNoise[b] : 1e-30;
        // Solves the noise formula at kNoisePerRootLine for sf. Allowed noise of 8 times the
        // unit-gain noise gives 100 + 8/3 * 3 = 108. Rounding down picks the finer step.
        const double base =
            kScaleOffset + 8.0 / 3.0 * std::log2(noise / (kNoisePerRootLine * rootSum));
        ch->baseScale[b] = static_cast<int>(std::floor(std::clamp(base, -1000.0, 1000.0)));
        // The smallest scale factor that keeps the largest line within 8191: 8191.09 plus the
        // rounding offset still truncates to 8191.
        const double finest =
            kScaleOffset + 16.0 / 3.0 * std::log2(largest / (kLargestValue + 0.09));
        ch->finestScale[b] = clampScale(static_cast<int>(std::ceil(finest)));
        // The largest scale factor at which the largest line still rounds to 1. It is raised to
        // finestScale if lower, since std::clamp needs its bounds in order.
        const double coarsest =
            kScaleOffset + 16.0 / 3.0 * std::log2(largest / (1.0 - kRoundingOffset));
        ch->coarsestScale[b] =
            std::max(ch->finestScale[b], clampScale(static_cast<int>(std::floor(coarsest))));
        // One scale-factor step multiplies the noise by 2^(3/8), so a ratio of 8 silences the band
        // from offset 8 on. Zero, negative or NaN ratios silence it at every offset, infinity at
        // none.
        const double ratio = zeroRatio[b];
        if (!(ratio > 0.0))
            ch->silentFrom[b] = kSilentAlways;
        else if (!std::isfinite(ratio))
            ch->silentFrom[b] = kNeverSilent;
        else
            ch->silentFrom[b] = static_cast<int>(
                std::ceil(std::clamp(8.0 / 3.0 * std::log2(ratio), -1000.0, 1000.0)));
    }
}

// Returns a bit estimate, with a codebook picked for each band alone and the scale chain not yet
// limited. The values and scales it leaves are what finishPerceptualChannel codes, so the last
// call decides the result.
int quantizePerceptualChannel(PerceptualChannel *ch, int offsetQuarters) {
    // A fraction of a step raises the upper part of each group's bands by one
    // more step, so the frame's noise follows the offset between whole steps.
    const int whole = offsetQuarters >= 0 ? offsetQuarters / 4 : -((3 - offsetQuarters) / 4);
    // The whole part is rounded towards minus infinity, which keeps quarters in 0..3: -5 gives -2
    // and 3.
    const int quarters = offsetQuarters - 4 * whole;
    const int perGroup = std::max(ch->perGroup, 1);
    int bits = 0;
    int last = -1;
    int previousBook = -1;
    for (int b = 0; b < ch->bandCount; b++) {
        if (b % std::max(ch->perGroup, 1) == 0) previousBook = -1;
        int book = 0;
        // With 8 bands per group and quarters = 1, the test 4 * j >= 24 raises bands 6 and 7; with
        // quarters = 0 it raises none.
        const int offset = whole + (4 * (b % perGroup) >= (4 - quarters) * perGroup ? 1 : 0);
        if (offset >= ch->silentFrom[b]) {
            silenceBand(ch, b);
        } else {
            const int sf = clampScale(
                std::clamp(ch->baseScale[b] + offset, ch->finestScale[b], ch->coarsestScale[b]));
            if (quantizeBand(ch, b, sf)) {
                ch->scale[b] = sf;
                int bandBits = 0;
                book = cheapestCodebook(ch->quantized, ch->start[b], ch->start[b + 1], &bandBits);
                bits += bandBits;
                if (last >= 0) bits += scalefactorBits(sf - last);
                last = sf;
            } else {
                // The values are already all zero here, so only the mark is needed.
                ch->scale[b] = -1;
            }
        }
        if (book != previousBook) bits += sectionHeaderBits(ch->shortBlock);
        previousBook = book;
    }
    return bits;
}

// The chain is limited first, because that can requantize bands and so change which codebooks can
// carry them. Sections are chosen next, and codewords are written last from the final values.
void finishPerceptualChannel(PerceptualChannel *ch, ChannelCoder *coder, const double *pow43) {
    limitScaleChain(ch);
    const int bandCount = ch->bandCount;
    int firstCoded = -1;
    int lastCoded = -1;
    // lastCoded trims trailing silent bands only when there is a single group. Several groups keep
    // their full count, since WriteScalefactors divides bandCount by groupCount.
    for (int b = 0; b < bandCount; b++) {
        if (ch->scale[b] < 0) continue;
        if (firstCoded < 0) firstCoded = b;
        lastCoded = b;
    }
    double *requantized = coder->requantized;
    for (int i = 0; i < kLines; i++) requantized[i] = 0.0;
    // OutputBits appends, so the count must be reset before the first band is written.
    coder->codewordCount = 0;
    if (firstCoded < 0) {
        // Nothing to code: one silent band in every window group (and silent
        // bands up to the partner's count, should a pair widen it).
        for (int b = 0; b < kPerceptualMaxBands; b++) coder->codebooks[b] = 0;
        coder->scaleFactors[0] = kScaleOffset;
        coder->globalGain = kScaleOffset;
        OutputBits(coder, 0, ch->quantized, 0, 0);
        coder->maxSfb = 1;
        // One band per group keeps bandCount / groupCount at 1.
        coder->bandCount = coder->groupCount > 1 ? coder->groupCount : 1;
        return;
    }
    chooseSections(ch, coder->codebooks);
    // Starting from the first coded band's scale factor makes its own difference 0, so the chain
    // begins inside the table.
    coder->globalGain = ch->scale[firstCoded];
    for (int b = 0; b < bandCount; b++) {
        const int sf = ch->scale[b];
        // Silent bands hold global_gain as a filler; their codebook is 0, so it is not sent.
        coder->scaleFactors[b] = sf < 0 ? coder->globalGain : sf;
        if (sf >= 0) {
            const double r = scaleTables().reconstructing[sf];
            for (int i = ch->start[b]; i < ch->start[b + 1]; i++) {
                const int q = ch->quantized[i];
                // The table is indexed by magnitude, so it must reach 8191; the sign is put back
                // afterwards.
                const double v = pow43[q < 0 ? -q : q] * r;
                requantized[i] = q < 0 ? -v : v;
            }
        }
        // Silent bands are passed too and add one zero-length entry each.
        OutputBits(coder, coder->codebooks[b], ch->quantized, ch->start[b],
                   ch->start[b + 1] - ch->start[b]);
    }
    // Long blocks (and short blocks in one group) transmit bands up to the
    // last coded one.
    if (coder->groupCount <= 1) coder->bandCount = coder->maxSfb = lastCoded + 1;
}
