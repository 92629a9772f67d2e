#include "sbr/sbr_missing_harmonics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// A steady peak: its QMF band's energy this many times the mean of the
// bands around it (kNeighbourhood on either side, the two next to it left
// out, as a tone between two bands fills both), and this share of the
// band's energy predictable from the slot before. A band starts a sinusoid
// after two frames at the first thresholds (a single frame's sine would
// flicker) and keeps it down to the second ones; a source band counts as
// carrying the tone at the third.
constexpr int kNeighbourhood = 4;
constexpr double kStartRatio = 6.0, kStartSteady = 0.8;
constexpr double kKeepRatio = 2.0, kKeepSteady = 0.35;
constexpr double kSourceRatio = 4.0, kSourceSteady = 0.5;
// The most QMF bands between a tone and the middle of its envelope band.
constexpr int kFarthestFromMiddle = 1;
// A peak below this energy per slot is near silence, not a tone.
constexpr double kQuietPeak = 256.0;

// Energy (per slot) and predictability of every QMF band below `top`.
struct BandStats {
    double power[kQmfBands];
    double steady[kQmfBands];
};

// The stats of slots from..to of the frame.
void measureStats(const SbrSlots &s, int from, int to, int top, BandStats *stats) {
    sbrBandPredictability(s, from, to, 0, top, stats->power, stats->steady);
    for (int k = 0; k < top; k++) stats->power[k] /= (to - from);
}

// The whole frame's stats and those of its halves: a tone starts only when
// it holds in both halves (a tone that begins or ends inside the frame
// would get a sine over all of it), and is kept while it holds in the
// second (it stops within half a frame of the tone).
struct FrameStats {
    BandStats whole, first, second;
};

void measureFrame(const SbrSlots &s, int top, FrameStats *stats) {
    constexpr int kHalf = kQmfSlotsPerFrame / 2;
    measureStats(s, 0, kQmfSlotsPerFrame, top, &stats->whole);
    measureStats(s, 0, kHalf, top, &stats->first);
    measureStats(s, kHalf, kQmfSlotsPerFrame, top, &stats->second);
}

// Mean energy of the bands around k within 1..top, or k's own without any.
double background(const BandStats &s, int k, int top) {
    double sum = 0.0;
    int count = 0;
    for (int j = std::max(1, k - kNeighbourhood); j <= std::min(top - 1, k + kNeighbourhood); j++)
        if (std::abs(j - k) > 1) {
            sum += s.power[j];
            count++;
        }
    return count > 0 ? sum / count : s.power[k];
}

bool steadyPeak(const BandStats &s, int k, int top, double ratio, double steadiness) {
    return s.steady[k] >= steadiness && s.power[k] > kQuietPeak &&
           s.power[k] >= ratio * background(s, k, top);
}

// The replica of high band k carries a steady peak when its source band,
// or one next to it, holds one.
bool sourceCarriesPeak(const BandStats &s, const SbrPatches &patches, const SbrBands &bands,
                       int k) {
    const int source = sbrSourceBand(patches, k);
    if (source < 0) return false;
    for (int j = std::max(1, source - 1); j <= std::min(bands.kx - 1, source + 1); j++)
        if (steadyPeak(s, j, bands.k2, kSourceRatio, kSourceSteady)) return true;
    return false;
}

// Whether band b holds a steady tone that its replica lacks, at the start
// thresholds or, for a band that has a sinusoid, the keep thresholds.
bool bandMissesTone(const FrameStats &s, const SbrBands &bands, const SbrPatches &patches, int b,
                    bool keep) {
    const double *power = s.whole.power;
    const int lo = bands.high[b], hi = bands.high[b + 1];
    const int peak = static_cast<int>(std::max_element(power + lo, power + hi) - power);
    // The tone belongs to the band that holds its strongest QMF band, and
    // the decoder's sine (in the band's middle QMF band) stands for it only
    // when it lies next to the middle: further off, in a wide band, the sine
    // would sound at another pitch.
    if ((peak > 1 && power[peak - 1] > power[peak]) ||
        (peak + 1 < bands.k2 && power[peak + 1] > power[peak]) ||
        std::abs(peak - (lo + hi) / 2) > kFarthestFromMiddle)
        return false;
    const int top = bands.k2;
    const bool tonal = keep ? steadyPeak(s.second, peak, top, kKeepRatio, kKeepSteady)
                            : steadyPeak(s.first, peak, top, kStartRatio, kStartSteady) &&
                                  steadyPeak(s.second, peak, top, kStartRatio, kStartSteady);
    return tonal && !sourceCarriesPeak(s.whole, patches, bands, peak);
}

// Decoded energy of a band of `width` QMF bands with a sinusoid, per unit of
// its envelope energy E: the sine takes E / (1 + Q) in its QMF band alone,
// the replica E Q / (1 + Q) in every band and the noise E Q / (1 + Q) in
// every band but the sine's, of which the output keeps `noiseYield` (the
// decoder's own sums count all of it).
double sinusoidBandShare(int width, double q, double noiseYield) {
    return (1.0 + (width + noiseYield * (width - 1.0)) * q) / ((1.0 + q) * width);
}

// The decoder boosts every limiter band by the ratio of its envelope energy
// to what it decodes, up to kLargestBoost (a gain of 1.584893192, 4 dB of
// energy): by the decoder's sums a sinusoid's band decodes to `share` of its
// envelope, so the bands of its limiter band are lowered by the boost they
// will get (without this, FFmpeg's decoder raised them by 2.5 to 4 dB).
constexpr double kLargestBoost = 1.584893192 * 1.584893192;

void cancelBoost(const SbrBands &bands, const SbrLimiterBands &limiter, const double *share,
                 double *energy) {
    int b = 0;
    for (int l = 0; l < limiter.count; l++) {
        const int first = b;
        double sent = 0.0, decoded = 0.0;
        for (; b < bands.highCount && bands.high[b + 1] <= limiter.border[l + 1]; b++) {
            const double width = bands.high[b + 1] - bands.high[b];
            sent += width * energy[b];
            decoded += width * energy[b] * share[b];
        }
        if (decoded <= 0.0 || sent <= decoded) continue;
        const double boost = std::min(sent / decoded, kLargestBoost);
        for (int k = first; k < b; k++) energy[k] /= boost;
    }
}

} // namespace

void detectMissingHarmonics(const SbrSlots &slots, const SbrBands &bands, const SbrPatches &patches,
                            SbrHarmonicState *state, SbrChannelFrame *frame) {
    const SbrHarmonicState before = *state;
    FrameStats stats;
    measureFrame(slots, bands.k2, &stats);
    frame->harmonicFlag = 0;
    for (int b = 0; b < bands.highCount; b++) {
        const bool starts = bandMissesTone(stats, bands, patches, b, false);
        frame->harmonic[b] = before.active[b] ? bandMissesTone(stats, bands, patches, b, true)
                                              : starts && before.seen[b];
        frame->harmonicFlag |= frame->harmonic[b];
        state->seen[b] = starts;
    }
}

int sbrHarmonicStart(int transientEnvelope, bool hadBefore) {
    return hadBefore || transientEnvelope < 0 ? 0 : transientEnvelope;
}

void levelSbrHarmonics(const SbrBands &bands, const SbrLimiterBands &limiter,
                       const SbrHarmonicState &before, int transientEnvelope,
                       SbrChannelFrame *frame, SbrChannelMeasures *measures) {
    if (!frame->harmonicFlag) return;
    for (int e = 0; e < frame->envelopeCount; e++) {
        double *energy = measures->envelope[e];
        const int *noise = frame->noise[sbrNoiseFloorOf(frame->grid, e)];
        double summed[kSbrMaxMasterBands];
        for (int b = 0; b < bands.highCount; b++) {
            summed[b] = 1.0;
            if (!frame->harmonic[b] ||
                e < sbrHarmonicStart(transientEnvelope, before.active[b] != 0))
                continue;
            const int width = bands.high[b + 1] - bands.high[b];
            const double q = sbrNoiseShare(noise[sbrNoiseBandOf(bands, bands.high[b])]);
            summed[b] = sinusoidBandShare(width, q, 1.0);
            energy[b] /= sinusoidBandShare(width, q, kSbrNoiseYield);
        }
        cancelBoost(bands, limiter, summed, energy);
        for (int b = 0; b < bands.highCount; b++)
            frame->envelope[e][b] = quantizeSbrEnvelope(energy[b], frame->ampRes);
    }
}

void rememberSbrHarmonics(const SbrChannelFrame &frame, int highCount, SbrHarmonicState *state) {
    for (int b = 0; b < highCount; b++)
        state->active[b] = frame.harmonicFlag ? frame.harmonic[b] : 0;
}
