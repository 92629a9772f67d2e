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
        for (int k = 0; k < kQmfBands; k++) {
            double r = 0.0, i = 0.0;
            for (int n = 0; n < kFoldedTaps; n++) {
                r += folded[n] * tables->cosine[k][n];
                i += folded[n] * tables->sine[k][n];
            }
            re[slot][k] = r;
            im[slot][k] = i;
        }
    }
}
