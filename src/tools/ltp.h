// Long-term prediction: predicts a long block from the encoder's own
// reconstruction of what it has already coded.
#pragma once

#include "nuboenc.h"

struct LtpState {
    int coefIndex;              // index of the gain in the coefficient table
    double weight;              // the gain
    int longUsed[128];          // per-band ltp_long_used flags
    int lag;                    // 0..2047
    int ltpDataPresent;
    double *history;            // 3072 reconstructed samples, oldest first
    double *predictedSpectrum;  // 2048: spectrum of the predicted block
    double *reconTime;          // 1024: inverse filter bank output
    double *reconOverlap;       // 1024: inverse filter bank overlap
};

extern const double kLtpCoefTable[8];
