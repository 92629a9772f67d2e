// The 64-band complex QMF analysis filter bank of spectral band replication:
// each slot of 64 input samples gives one complex value per band, on the
// same time grid as a decoder's analysis of the decoded core signal.
#pragma once

#include "core/sbr_frame.h"

constexpr int kQmfWindowLength = 640;
// The prototype window (its sign pattern folds the five 128-sample blocks).
extern const double kQmfWindow[kQmfWindowLength];

// The modulation of the analysis: cosines and sines per band and folded tap.
struct QmfTables {
    double cosine[kQmfBands][2 * kQmfBands];
    double sine[kQmfBands][2 * kQmfBands];
};

// One channel's history: the last 640 input samples, newest last.
struct QmfState {
    double history[kQmfWindowLength];
};

void buildQmfTables(QmfTables *tables);
void resetQmfState(QmfState *state);
// Analyses `slots` slots of input (64 samples each); re and im receive one
// row of 64 bands per slot.
void qmfAnalyse(const QmfTables *tables, QmfState *state, const double *input, int slots,
                double (*re)[kQmfBands], double (*im)[kQmfBands]);
