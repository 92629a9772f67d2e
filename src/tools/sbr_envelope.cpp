#include "tools/sbr_envelope.h"

#include <algorithm>
#include <cmath>

// A decoder's analysis of the core signal has half the bands at half the rate
// and doubles its output; the scale relates the two filter banks' energies.
const double kSbrEnergyScale = 1.0;

namespace {

// Envelope energies are 64 * 2^(q / 2); the noise floor is 2^(6 - q) times
// the envelope energy.
constexpr double kEnvelopeUnit = 64.0;
constexpr double kNoiseExponentOffset = 6.0;
// Noise shares are kept inside these bounds (a ratio of noise to signal).
constexpr double kLeastNoise = 1.0 / (1 << 24);
constexpr double kMostNoise = 64.0;
// The share of a band's energy that a noise-like band leaves unpredictable
// is taken as at least this, so pure tones do not divide by zero.
constexpr double kLeastPredictable = 0.05;

double bandEnergy(const SbrSlots &s, int lo, int hi) {
    double sum = 0.0;
    for (int l = s.first; l < s.first + kQmfSlotsPerFrame; l++)
        for (int k = lo; k < hi; k++) sum += s.re[l][k] * s.re[l][k] + s.im[l][k] * s.im[l][k];
    return sum / (kQmfSlotsPerFrame * std::max(1, hi - lo));
}

// The share of a band's energy that one slot does not predict from the slot
// before (near 0 for steady tones, near 1 for noise), energy-weighted over
// the bands lo..hi.
double unpredictableShare(const SbrSlots &s, int lo, int hi) {
    double energy = 0.0, unpredictable = 0.0;
    for (int k = lo; k < hi; k++) {
        double power = 0.0, crossRe = 0.0, crossIm = 0.0;
        for (int l = s.first; l < s.first + kQmfSlotsPerFrame; l++) {
            const double r = s.re[l][k], i = s.im[l][k];
            const double pr = s.re[l - 1][k], pi = s.im[l - 1][k];
            power += r * r + i * i;
            crossRe += r * pr + i * pi;
            crossIm += i * pr - r * pi;
        }
        if (power <= 0.0) continue;
        const double rho2 = std::min(1.0, (crossRe * crossRe + crossIm * crossIm) / (power * power));
        energy += power;
        unpredictable += power * (1.0 - rho2);
    }
    return energy > 0.0 ? unpredictable / energy : 0.0;
}

int quantizeEnvelope(double energy) {
    if (energy <= kEnvelopeUnit) return 0;
    const int q = static_cast<int>(std::lround(2.0 * std::log2(energy / kEnvelopeUnit)));
    return std::clamp(q, 0, kSbrLargestEnvelope);
}

int quantizeNoise(double share) {
    const double ratio = std::clamp(share, kLeastNoise, kMostNoise);
    const int q = static_cast<int>(std::lround(kNoiseExponentOffset - std::log2(ratio)));
    return std::clamp(q, 0, kSbrLargestNoise);
}

} // namespace

void measureSbrChannel(const SbrSlots &slots, const SbrBands &bands, SbrChannelFrame *frame) {
    for (int b = 0; b < bands.highCount; b++)
        frame->envelope[b] =
            quantizeEnvelope(kSbrEnergyScale * bandEnergy(slots, bands.high[b], bands.high[b + 1]));
    // The decoder replicates the high band from the low band below the
    // crossover; its upper half stands for the source of every patch.
    const double source = unpredictableShare(slots, std::max(1, bands.kx / 2), bands.kx);
    for (int b = 0; b < bands.noiseCount; b++) {
        const double original = unpredictableShare(slots, bands.noise[b], bands.noise[b + 1]);
        const double missing = std::max(0.0, original - source);
        frame->noise[b] = quantizeNoise(missing / std::max(1.0 - original, kLeastPredictable));
    }
}
