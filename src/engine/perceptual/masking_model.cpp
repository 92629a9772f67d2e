// Masking thresholds on the scale-factor bands of the MDCT spectrum: band
// energies spread over the critical-band scale, lowered by an offset that
// depends on how tonal the band is (a tone masks noise far less than noise
// masks a tone), held above the threshold in quiet, and kept from jumping far
// above the previous block's threshold (pre-echo control).
#include "engine/perceptual/masking_model.h"

#include <algorithm>
#include <cmath>

#include "core/portable_math.h"

namespace {

// Band energy of a long block holding a sine of amplitude 1 on the encoder's
// 16-bit scale; a short window holds 1/64 of it.
constexpr double kUnitSineLongEnergy = 0.973e6;
constexpr double kShortEnergyRatio = 1.0 / 64.0;
// A sine of amplitude 1 is taken to play at this level (dB SPL), which puts
// full scale near 110 dB SPL: a loud playback, so that quiet passages keep
// their detail.
#ifndef LCQ3_USL
#define LCQ3_USL 20
#endif
constexpr double kUnitSineLevel = LCQ3_USL;
// The threshold in quiet is capped at this level (dB SPL), so that the top
// octave is not taken for inaudible whenever it is a little quieter.
constexpr double kLoudestQuietThreshold = 30.0;

// Spreading across critical bands, dB per Bark: a masker reaches far up and
// less far down. Shallow slopes make the threshold follow the spectral
// envelope rather than every band's own level.
constexpr double kSpreadTowardsHigh = 3.0;
constexpr double kSpreadTowardsLow = 12.0;
constexpr double kSpreadFloor = 1e-6; // contributions below -60 dB are dropped

// Offsets of the threshold below the spread energy, dB: a tone masks noise
// far less than noise masks a tone.
constexpr double kToneMaskingBase = 14.5; // plus the band's Bark value
constexpr double kNoiseMaskingOffset = 5.5;
// Emphasis of low bands (dB): kLeastEmphasis up to kLeastEmphasisRate bit/s
// per channel, growing to kFullEmphasis at kFullEmphasisRate.
constexpr double kLeastEmphasis = 15.0;
constexpr double kFullEmphasis = 25.0;
constexpr double kLeastEmphasisRate = 32000.0;
constexpr double kFullEmphasisRate = 48000.0;
constexpr double kTopBark = 24.0;
// The threshold stays at least this far (dB) below the band's own energy:
// without it, a quiet band between loud ones would be left out, and bands
// that come and go from frame to frame are plainly audible.
constexpr double kLeastMaskingRatio = 10.0;
// Spectral flatness (dB) of noise in a few MDCT lines, and the span above it
// over which a band goes from noise-like to tonal.
constexpr double kNoiseFlatness = -3.0;
constexpr double kTonalSpan = 12.0;

// Pre-echo control: a long block's threshold stays below this multiple of the
// previous long block's (12 dB). Attacks that need more go to short blocks;
// at 2 (3 dB) a long block after a quieter one, a syllable after a pause, was
// coded nearly clean in the bands that grew and starved in the others. At 16
// PEAQ's basic grade of mono speech rose by 0.37 and 0.52 at 32 and 64 kbit/s
// (tuning half; 0.31 and 0.09 held out), stereo at 48 and 64 by 0.1 (tuning),
// and no Low Complexity cell of either half lost; at 64 music at 96 kbit/s
// lost 0.05 advanced.
constexpr double kPreEchoRise = 16.0;
// A core under band replication keeps 2: its measurements were made there,
// and a parametric-stereo pan that jumps between the sides leaked more to
// the wrong side with 16.
constexpr double kReplicationCorePreEchoRise = 2.0;
constexpr double kEnergyFloor = 1e-9;

const double kLeastMaskingGain = portablePow(10.0, -0.1 * kLeastMaskingRatio);

double barkOf(double hz) {
    return 13.0 * portableAtan(0.00076 * hz) + 3.5 * portableAtan((hz / 7500.0) * (hz / 7500.0));
}

// Threshold in quiet (dB SPL) at a frequency.
double quietThresholdDb(double hz) {
    const double f = std::max(hz, 20.0) / 1000.0;
    const double db = 3.64 * portablePow(f, -0.8) -
                      6.5 * portableExp(-0.6 * (f - 3.3) * (f - 3.3)) + 1e-3 * f * f * f * f;
    return std::min(db, kLoudestQuietThreshold);
}

void buildLayout(MaskingLayout *layout, int sampleRate, const int *widths, int count, int lines,
                 double unitSineEnergy) {
    count = std::min(count, kMaskingMaxLongBands);
    layout->bandCount = count;
    layout->offsets[0] = 0;
    const double hzPerLine = sampleRate / (2.0 * lines);
    for (int b = 0; b < count; b++) {
        layout->offsets[b + 1] = layout->offsets[b] + widths[b];
        const double low = layout->offsets[b] * hzPerLine;
        const double high = layout->offsets[b + 1] * hzPerLine;
        layout->bark[b] = barkOf(0.5 * (low + high));
        layout->lowness[b] = std::max(0.0, 1.0 - layout->bark[b] / kTopBark);
        // The band's most sensitive frequency sets its threshold in quiet.
        double quietest = quietThresholdDb(low);
        for (int i = layout->offsets[b]; i <= layout->offsets[b + 1]; i++)
            quietest = std::min(quietest, quietThresholdDb(i * hzPerLine));
        layout->quietest[b] = unitSineEnergy * portablePow(10.0, 0.1 * (quietest - kUnitSineLevel));
    }
    for (int maskee = 0; maskee < count; maskee++) {
        for (int masker = 0; masker < count; masker++) {
            const double dz = layout->bark[maskee] - layout->bark[masker];
            const double db = dz >= 0 ? -kSpreadTowardsHigh * dz : kSpreadTowardsLow * dz;
            const double v = portablePow(10.0, 0.1 * db);
            layout->spreading[maskee][masker] = v < kSpreadFloor ? 0.0 : v;
        }
    }
}

// How tonal the lines of one band are, 0 (noise) .. 1 (a pure tone), from
// their spectral flatness.
double tonalityOf(const double *x, int first, int end) {
    const int n = end - first;
    if (n < 2) return 0.0;
    double sum = 0.0;
    double logSum = 0.0;
    // The logarithm of a product of a few lines at a time: line energies lie
    // within 1e-9 .. 1e35, so four of them stay far inside double range.
    double product = 1.0;
    for (int i = first; i < end; i++) {
        const double p = x[i] * x[i] + kEnergyFloor;
        sum += p;
        product *= p;
        if ((i - first) % 4 == 3) {
            logSum += std::log(product);
            product = 1.0;
        }
    }
    logSum += std::log(product);
    const double flatnessDb = 10.0 / std::log(10.0) * (logSum / n - std::log(sum / n));
    if (!std::isfinite(flatnessDb)) return 0.0;
    return std::clamp((kNoiseFlatness - flatnessDb) / kTonalSpan, 0.0, 1.0);
}

// Thresholds of one window of lines against one layout.
void maskWindow(const MaskingLayout &layout, double emphasis, const double *x, double *energy,
                double *threshold, double *tonality) {
    const int count = layout.bandCount;
    double offsetGain[kMaskingMaxLongBands];
    for (int b = 0; b < count; b++) {
        double e = 0.0;
        for (int i = layout.offsets[b]; i < layout.offsets[b + 1]; i++) e += x[i] * x[i];
        energy[b] = e;
        const double t = tonalityOf(x, layout.offsets[b], layout.offsets[b + 1]);
        tonality[b] = t;
        const double offsetDb = t * (kToneMaskingBase + layout.bark[b]) +
                                (1.0 - t) * kNoiseMaskingOffset + emphasis * layout.lowness[b];
        offsetGain[b] = std::pow(10.0, -0.1 * offsetDb);
    }
    for (int b = 0; b < count; b++) {
        double spread = 0.0;
        const double *row = layout.spreading[b];
        for (int k = 0; k < count; k++) spread += row[k] * energy[k] * offsetGain[k];
        const double ceiling = energy[b] * kLeastMaskingGain;
        threshold[b] = std::max(std::min(spread, ceiling), layout.quietest[b]);
    }
}

} // namespace

void buildMaskingTables(MaskingTables *tables, int sampleRate, const int *longWidths,
                        int longBandCount, const int *shortWidths, int shortBandCount) {
    buildLayout(&tables->longBlock, sampleRate, longWidths, longBandCount, 1024,
                kUnitSineLongEnergy);
    buildLayout(&tables->shortBlock, sampleRate, shortWidths,
                std::min(shortBandCount, kMaskingMaxShortBands), 128,
                kUnitSineLongEnergy * kShortEnergyRatio);
    tables->lowBandEmphasis = kFullEmphasis;
    tables->preEchoRise = kPreEchoRise;
}

double preEchoRiseFor(bool replicationCore) {
    return replicationCore ? kReplicationCorePreEchoRise : kPreEchoRise;
}

double lowBandEmphasisFor(double bitRatePerChannel) {
    const double t = std::clamp((bitRatePerChannel - kLeastEmphasisRate) /
                                    (kFullEmphasisRate - kLeastEmphasisRate),
                                0.0, 1.0);
    return kLeastEmphasis + t * (kFullEmphasis - kLeastEmphasis);
}

void computeMasking(const MaskingTables *tables, MaskingHistory *history, const double *spectrum,
                    bool shortBlock, MaskingResult *result) {
    const MaskingLayout &layout = shortBlock ? tables->shortBlock : tables->longBlock;
    result->windows = shortBlock ? kMaskingWindows : 1;
    result->bandCount = layout.bandCount;
    for (int w = 0; w < result->windows; w++)
        maskWindow(layout, tables->lowBandEmphasis, spectrum + 128 * w, result->energy[w],
                   result->threshold[w], result->tonality[w]);
    if (shortBlock) {
        history->valid = 0;
        return;
    }
    double *threshold = result->threshold[0];
    for (int b = 0; b < layout.bandCount; b++) {
        if (history->valid)
            threshold[b] = std::min(threshold[b], tables->preEchoRise * history->longThreshold[b]);
        // The remembered threshold never falls below the threshold in quiet,
        // so that a silent block does not pin the next one to nothing.
        history->longThreshold[b] = std::max(threshold[b], layout.quietest[b]);
    }
    history->valid = 1;
}
