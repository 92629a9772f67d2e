#include "sbr/sbr_envelope.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_kernels.h"

// The decoder's analysis of the core signal and this encoder's analysis of
// the input give the same energies for the same band.
const double kSbrEnergyScale = 1.0;
// Measured with FFmpeg's decoder on white noise: 0.43 to 0.63 by band.
const double kSbrNoiseYield = 0.55;

namespace {

// Envelope energies are 64 * 2^(q / 2); the noise floor is 2^(6 - q) times
// the envelope energy.
constexpr double kEnvelopeUnit = 64.0;
constexpr double kNoiseExponentOffset = 6.0;
// The replica sounds more tonal than the slot-to-slot measure below makes
// it: the floors it gives are raised by this factor (12 dB; tuned by ear
// and by objective grades on music and speech at 24 to 48 kbit/s).
constexpr double kNoiseFloorGain = 16.0;
// Noise shares are kept inside these bounds (a ratio of noise to signal).
constexpr double kLeastNoise = 1.0 / (1 << 24);
constexpr double kMostNoise = 64.0;
// The share of a band's energy that a noise-like band leaves unpredictable
// is taken as at least this, so pure tones do not divide by zero.
constexpr double kLeastPredictable = 0.05;
// Envelopes: four when the high band's energy in one quarter of the frame
// is kQuarterSpread times that of another, two when one half holds
// kHalfSpread times the other's; the energies count from kQuietEnergy per
// band and slot, so that near-silence does not split frames.
constexpr double kQuarterSpread = 8.0;
constexpr double kHalfSpread = 2.5;
constexpr double kQuietEnergy = 64.0;
// Whitening of the replica: the mode for a gap in unpredictable share
// between original and source above each threshold, and how much of the
// source's predictability each mode removes.
constexpr double kWhiteningGaps[3] = {0.25, 0.45, 0.65};
constexpr double kWhitenedShare[4] = {0.0, 0.4, 0.7, 0.9};

double bandEnergy(const SbrSlots &s, int from, int to, int lo, int hi) {
    double sum = 0.0;
    for (int l = s.first + from; l < s.first + to; l++)
        for (int k = lo; k < hi; k++) sum += s.re[l][k] * s.re[l][k] + s.im[l][k] * s.im[l][k];
    return sum / ((to - from) * std::max(1, hi - lo));
}

// The share of a band's energy that one slot does not predict from the slot
// before (near 0 for steady tones, near 1 for noise), energy-weighted over
// the bands lo..hi and the slots from..to.
double unpredictableShare(const SbrSlots &s, int from, int to, int lo, int hi) {
    double energy = 0.0, unpredictable = 0.0;
    double power[kQmfBands], rho2[kQmfBands];
    sbrBandPredictability(s, from, to, lo, hi, power, rho2);
    for (int k = lo; k < hi; k++) {
        if (power[k] <= 0.0) continue;
        energy += power[k];
        unpredictable += power[k] * (1.0 - rho2[k]);
    }
    return energy > 0.0 ? unpredictable / energy : 0.0;
}

int quantizeNoise(double share) {
    const double ratio = std::clamp(share, kLeastNoise, kMostNoise);
    const int q = static_cast<int>(std::lround(kNoiseExponentOffset - std::log2(ratio)));
    return std::clamp(q, 0, kSbrLargestNoise);
}

} // namespace

void sbrBandPredictability(const SbrSlots &s, int from, int to, int lo, int hi, double *power,
                           double *rho2) {
    if (hi <= lo) return;
    double crossRe[kQmfBands], crossIm[kQmfBands];
    const int before = s.first + from - 1; // the row before the first slot
    dspKernels().slotCorrelations(&s.re[before][lo], &s.im[before][lo], kQmfBands, to - from,
                                  hi - lo, power + lo, crossRe + lo, crossIm + lo);
    for (int k = lo; k < hi; k++) {
        const double sum = power[k];
        rho2[k] = sum > 0.0
                      ? std::min(1.0, (crossRe[k] * crossRe[k] + crossIm[k] * crossIm[k]) /
                                          (sum * sum))
                      : 0.0;
    }
}

// Energy 64 * 2^(q / 2) in 1.5 dB steps, 64 * 2^q in 3 dB steps.
int quantizeSbrEnvelope(double energy, int ampRes) {
    if (energy <= kEnvelopeUnit) return 0;
    const double stepsPerOctave = ampRes ? 1.0 : 2.0;
    const int q = static_cast<int>(std::lround(stepsPerOctave * std::log2(energy / kEnvelopeUnit)));
    return std::clamp(q, 0, kSbrLargestEnvelope >> ampRes);
}

double sbrNoiseShare(int value) {
    return std::exp2(kNoiseExponentOffset - value);
}

int sbrNoiseBandOf(const SbrBands &bands, int k) {
    int n = 0;
    while (n + 1 < bands.noiseCount && bands.noise[n + 1] <= k) n++;
    return n;
}

int chooseSbrEnvelopeCount(const SbrSlots &s, const SbrBands &bands) {
    constexpr int kQuarter = kQmfSlotsPerFrame / 4;
    double quarter[4];
    for (int q = 0; q < 4; q++)
        quarter[q] =
            kQuietEnergy + bandEnergy(s, q * kQuarter, (q + 1) * kQuarter, bands.kx, bands.k2);
    const auto [lo, hi] = std::minmax_element(quarter, quarter + 4);
    if (*hi > kQuarterSpread * *lo) return 4;
    const double first = quarter[0] + quarter[1], second = quarter[2] + quarter[3];
    return std::max(first, second) > kHalfSpread * std::min(first, second) ? 2 : 1;
}

namespace {

// Noise floor and whitening of noise floor n, over slots from..to.
void measureNoise(const SbrSlots &s, const SbrBands &bands, int from, int to, int n,
                  SbrChannelFrame *frame, SbrChannelMeasures *measures) {
    // The decoder replicates the high band from the low band below the
    // crossover; its upper half stands for the source of every patch.
    const double source = unpredictableShare(s, from, to, std::max(1, bands.kx / 2), bands.kx);
    for (int b = 0; b < bands.noiseCount; b++) {
        const double original = unpredictableShare(s, from, to, bands.noise[b], bands.noise[b + 1]);
        int mode = 0;
        while (mode < 3 && original - source > kWhiteningGaps[mode]) mode++;
        if (n == 0) frame->inverseFiltering[b] = mode;
        const int used = frame->inverseFiltering[b];
        const double whitened = source + (1.0 - source) * kWhitenedShare[used];
        const double missing = std::max(0.0, original - whitened);
        measures->noise[n][b] =
            std::clamp(kNoiseFloorGain * missing / std::max(1.0 - original, kLeastPredictable),
                       kLeastNoise, kMostNoise);
        frame->noise[n][b] = quantizeNoise(measures->noise[n][b]);
    }
}

} // namespace

void measureSbrChannel(const SbrSlots &slots, const SbrBands &bands, const SbrGrid &grid,
                       SbrChannelFrame *frame, SbrChannelMeasures *measures) {
    frame->grid = grid;
    frame->envelopeCount = grid.envelopeCount;
    frame->ampRes = 0;
    for (int e = 0; e < grid.envelopeCount; e++) {
        const int from = 2 * grid.border[e], to = 2 * grid.border[e + 1];
        const int *edges = grid.freqRes[e] == kSbrHighResolution ? bands.high : bands.low;
        for (int b = 0; b < sbrResolutionBands(bands, grid.freqRes[e]); b++) {
            measures->envelope[e][b] =
                kSbrEnergyScale * bandEnergy(slots, from, to, edges[b], edges[b + 1]);
            frame->envelope[e][b] = quantizeSbrEnvelope(measures->envelope[e][b], 0);
        }
    }
    // The noise floors span the borders a decoder derives from the grid.
    frame->noiseCount = grid.noiseCount;
    for (int n = 0; n < grid.noiseCount; n++)
        measureNoise(slots, bands, 2 * grid.noiseBorder[n], 2 * grid.noiseBorder[n + 1], n, frame,
                     measures);
}

void levelSbrNoise(const SbrBands &bands, SbrChannelFrame *frame, SbrChannelMeasures *measures) {
    const SbrGrid &grid = frame->grid;
    for (int e = 0; e < grid.envelopeCount; e++) {
        const int *noise = frame->noise[sbrNoiseFloorOf(grid, e)];
        const bool high = grid.freqRes[e] == kSbrHighResolution;
        const int *edges = high ? bands.high : bands.low;
        for (int b = 0; b < sbrResolutionBands(bands, grid.freqRes[e]); b++) {
            if (high && frame->harmonicFlag && frame->harmonic[b]) continue;
            // The band decodes to E / (1 + Q) of replica and, of its noise
            // E Q / (1 + Q), the yield.
            const double q = sbrNoiseShare(noise[sbrNoiseBandOf(bands, edges[b])]);
            measures->envelope[e][b] *= (1.0 + q) / (1.0 + kSbrNoiseYield * q);
            frame->envelope[e][b] = quantizeSbrEnvelope(measures->envelope[e][b], 0);
        }
    }
}

void quantizeSbrEnvelopes(const SbrChannelMeasures &measures, const SbrBands &bands, int ampRes,
                          SbrChannelFrame *frame) {
    frame->ampRes = ampRes;
    for (int e = 0; e < frame->envelopeCount; e++)
        for (int b = 0; b < sbrResolutionBands(bands, frame->grid.freqRes[e]); b++)
            frame->envelope[e][b] = quantizeSbrEnvelope(measures.envelope[e][b], ampRes);
}

void coupleSbrPair(const SbrChannelMeasures &left, const SbrChannelMeasures &right,
                   const SbrBands &bands, SbrChannelFrame *level, SbrChannelFrame *balance) {
    // The decoder splits the level 2^(7 + q/2) by the ratio 2^(12 - b)
    // (right to left) for envelopes, in 3 dB steps the level 2^(7 + q) by
    // 2^(12 - 2b), and the noise level 2^(7 - q) by 2^(12 - 2b).
    const int ampRes = level->ampRes;
    const double balanceStep = ampRes ? 2.0 : 1.0;
    for (int e = 0; e < level->envelopeCount; e++)
        for (int b = 0; b < sbrResolutionBands(bands, level->grid.freqRes[e]); b++) {
            const double l = left.envelope[e][b] + kEnvelopeUnit,
                         r = right.envelope[e][b] + kEnvelopeUnit;
            level->envelope[e][b] = quantizeSbrEnvelope(0.5 * (l + r), ampRes);
            balance->envelope[e][b] =
                std::clamp(static_cast<int>(std::lround((12.0 - std::log2(r / l)) / balanceStep)),
                           0, kSbrLargestBalance >> ampRes);
        }
    for (int n = 0; n < level->noiseCount; n++)
        for (int b = 0; b < bands.noiseCount; b++) {
            const double l = left.noise[n][b], r = right.noise[n][b];
            level->noise[n][b] = quantizeNoise(0.5 * (l + r));
            balance->noise[n][b] =
                std::clamp(static_cast<int>(std::lround(6.0 - 0.5 * std::log2(r / l))), 0,
                           kSbrLargestNoiseBalance);
        }
    balance->grid = level->grid;
    balance->envelopeCount = level->envelopeCount;
    balance->ampRes = ampRes;
    balance->noiseCount = level->noiseCount;
    for (int b = 0; b < bands.noiseCount; b++)
        balance->inverseFiltering[b] = level->inverseFiltering[b];
}
