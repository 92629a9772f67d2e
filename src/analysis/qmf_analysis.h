// The 64-band complex QMF analysis filter bank of spectral band replication:
// each slot of 64 input samples gives one complex value per band, on the
// same time grid as a decoder's analysis of the decoded core signal.
#pragma once

#include <cstdint>

#include "core/sbr_frame.h"

constexpr int kQmfWindowLength = 640;
// The prototype window (its sign pattern folds the five 128-sample blocks).
extern const double kQmfWindow[kQmfWindowLength];

// Input samples a slot's window reaches back before the slot itself.
constexpr int kQmfHistoryLength = kQmfWindowLength - kQmfSlotLength;
// Doubles of the pass twiddles of the 64-point FFT of the modulation (two
// radix-4 passes with spans 4 and 16, six doubles per point of span).
constexpr int kQmfFftTwiddles = 6 * (4 + 16);

// Everything the analysis reads besides the input, built once: the window
// in history order, and the modulation as a 64-point complex FFT between a
// rotation before it and a combination of mirrored bands after it (the
// derivation is in qmf_analysis.cpp).
struct QmfTables {
    double window[kQmfWindowLength]; // window[p] = kQmfWindow[639 - p], p from the oldest sample
    // The rotation before the FFT, by the FFT's input point a, which holds
    // z[m] for m = a bit-reversed: the folded tap of f[2m] (f[2m + 1] is the
    // one below it) and exp(i pi m / 64).
    int32_t rotationTap[kQmfBands];
    double rotationRe[kQmfBands], rotationIm[kQmfBands];
    double fftTwiddles[kQmfFftTwiddles];
    // X(k) = P_k Z(k) + Q_k conj(Z(63 - k)): P = (a - i b) / 2, Q = (a + i b) / 2.
    double directRe[kQmfBands], directIm[kQmfBands];     // P_k
    double mirroredRe[kQmfBands], mirroredIm[kQmfBands]; // Q_k
};

// One channel's history: the last kQmfHistoryLength input samples, newest last.
struct QmfState {
    double history[kQmfHistoryLength];
};

void buildQmfTables(QmfTables *tables);
void resetQmfState(QmfState *state);
// Analyses `slots` slots of input (64 samples each); re and im receive one
// row of 64 bands per slot.
void qmfAnalyse(const QmfTables *tables, QmfState *state, const double *input, int slots,
                double (*re)[kQmfBands], double (*im)[kQmfBands]);

// Rows of slots kept over frames: a window of `rows` rows that moves down
// `step` rows a frame inside a buffer of `capacity` rows. The window slides
// into the spare rows and its rows are moved back to the buffer's start
// only when it reaches the end, so that with capacity = rows + n step the
// rows move once in n + 1 frames rather than every frame. Returns the
// window's new first row (from `first`); the window's last `step` rows are
// then the caller's to fill.
int advanceQmfRows(double (*re)[kQmfBands], double (*im)[kQmfBands], int first, int rows,
                   int capacity, int step);
