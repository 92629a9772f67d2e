#include "analysis/qmf_analysis.h"

#include <cmath>
#include <cstring>

#include "core/constants.h"

namespace {

constexpr int kFoldedTaps = 2 * kQmfBands; // the window folded into 128 taps
constexpr int kFolds = kQmfWindowLength / kFoldedTaps;

// Windows the history (newest sample at tap 0) and folds it into 128 taps.
void foldWindowed(const double *history, double *folded) {
    for (int n = 0; n < kFoldedTaps; n++) {
        double sum = 0.0;
        for (int j = 0; j < kFolds; j++) {
            const int tap = n + j * kFoldedTaps;
            sum += history[kQmfWindowLength - 1 - tap] * kQmfWindow[tap];
        }
        folded[n] = sum;
    }
}

// The bands of one slot from its folded taps. Four bands at a time, each
// summed over the taps in order: the same sums as one band at a time, with
// eight independent chains of additions.
void modulate(const QmfTables *tables, const double *folded, double *re, double *im) {
    constexpr int kBandsAtOnce = 4;
    static_assert(kQmfBands % kBandsAtOnce == 0, "whole groups of bands");
    for (int k = 0; k < kQmfBands; k += kBandsAtOnce) {
        double r[kBandsAtOnce] = {}, i[kBandsAtOnce] = {};
        for (int n = 0; n < kFoldedTaps; n++) {
            const double x = folded[n];
            for (int b = 0; b < kBandsAtOnce; b++) {
                r[b] += x * tables->cosine[k + b][n];
                i[b] += x * tables->sine[k + b][n];
            }
        }
        for (int b = 0; b < kBandsAtOnce; b++) {
            re[k + b] = r[b];
            im[k + b] = i[b];
        }
    }
}

} // namespace

void buildQmfTables(QmfTables *tables) {
    for (int k = 0; k < kQmfBands; k++)
        for (int n = 0; n < kFoldedTaps; n++) {
            const double phase = kPi * (k + 0.5) * (2.0 * n - 0.5) / kFoldedTaps;
            tables->cosine[k][n] = std::cos(phase);
            tables->sine[k][n] = std::sin(phase);
        }
}

void resetQmfState(QmfState *state) {
    std::memset(state->history, 0, sizeof state->history);
}

void qmfAnalyse(const QmfTables *tables, QmfState *state, const double *input, int slots,
                double (*re)[kQmfBands], double (*im)[kQmfBands]) {
    double folded[kFoldedTaps];
    for (int slot = 0; slot < slots; slot++) {
        std::memmove(state->history, state->history + kQmfSlotLength,
                     (kQmfWindowLength - kQmfSlotLength) * sizeof(double));
        std::memcpy(state->history + kQmfWindowLength - kQmfSlotLength,
                    input + slot * kQmfSlotLength, kQmfSlotLength * sizeof(double));
        foldWindowed(state->history, folded);
        modulate(tables, folded, re[slot], im[slot]);
    }
}
