#include "sbr/sbr_attack_detector.h"

#include <algorithm>
#include <cmath>

namespace {

// Time slots searched: the frame's and the ones its trailing border reaches.
constexpr int kSearched = kSbrTimeSlots + kSbrLargestOverhang + 1;
constexpr int kRows = kSbrAttackHistory + kSearched;
// Energy per band and QMF slot that counts as quiet: rises from below it
// count from it, so that a faint noise floor does not make attacks.
constexpr double kQuietEnergy = 1024.0;
// An attack: the energy-weighted mean of log2 of the rise of every band over
// its mean in the past time slots reaches this (about 8 dB), and a rise
// counts up to kLargestRise.
constexpr double kAttackRise = 2.7;
constexpr double kLargestRise = 12.0;

// Energies of the low-resolution bands per time slot, from kSbrAttackHistory
// time slots before the frame on.
void slotEnergies(const double (*re)[kQmfBands], const double (*im)[kQmfBands], int first,
                  const SbrBands &bands, double (*energy)[kSbrMaxMasterBands]) {
    for (int t = 0; t < kRows; t++) {
        const int row = first + 2 * (t - kSbrAttackHistory);
        for (int b = 0; b < bands.lowCount; b++) {
            double sum = 0.0;
            for (int l = row; l < row + 2; l++)
                for (int k = bands.low[b]; k < bands.low[b + 1]; k++)
                    sum += re[l][k] * re[l][k] + im[l][k] * im[l][k];
            energy[t][b] = sum;
        }
    }
}

// How much time slot t (a row of energy) rises over the slots before it.
double riseAt(const double (*energy)[kSbrMaxMasterBands], int t, const SbrBands &bands) {
    double weighted = 0.0, total = 0.0;
    for (int b = 0; b < bands.lowCount; b++) {
        const double quiet = kQuietEnergy * 2 * (bands.low[b + 1] - bands.low[b]);
        double past = 0.0;
        for (int i = t - kSbrAttackHistory; i < t; i++) past += energy[i][b];
        past /= kSbrAttackHistory;
        const double now = energy[t][b];
        const double rise = (now + quiet) / (past + quiet);
        if (rise > 1.0) weighted += now * std::min(std::log2(rise), kLargestRise);
        total += now;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

} // namespace

SbrAttacks findSbrAttacks(const double (*re)[kQmfBands], const double (*im)[kQmfBands], int first,
                          const SbrBands &bands, int lead) {
    double energy[kRows][kSbrMaxMasterBands];
    slotEnergies(re, im, first, bands, energy);
    double rise[kSearched];
    for (int t = 0; t < kSearched; t++) rise[t] = riseAt(energy, t + kSbrAttackHistory, bands);
    SbrAttacks found = {-1, -1};
    int strongest = lead;
    for (int t = lead; t < kSbrTimeSlots; t++)
        if (rise[t] > rise[strongest]) strongest = t;
    if (rise[strongest] >= kAttackRise) {
        // The attack begins where the rise does.
        while (strongest > lead && rise[strongest - 1] >= kAttackRise) strongest--;
        found.inFrame = strongest;
    }
    for (int t = kSbrTimeSlots; t < kSearched && found.next < 0; t++)
        if (rise[t] >= kAttackRise) found.next = t;
    return found;
}
