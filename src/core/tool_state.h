// State records of the coding tools each channel carries: temporal noise
// shaping, long-term prediction and the backward-adaptive predictor.
#pragma once

#include "core/constants.h"
#include "nuboenc.h"

// Temporal noise shaping (tools/tns.h).
// The largest order of a filter (Main, long windows).
constexpr int kTnsLargestOrder = 20;

struct TnsFilterData {
    int order;              // after truncation, 0..20
    int direction;          // 0 upward in frequency, 1 downward
    int coefCompress;       // coef_compress bit
    int length;             // filtered region in bands
    double lpcCoefs[21];    // direct-form a[0..20], a[0] = 1
    double parcorCoefs[21]; // reflection coefficients (dequantized after encoding)
    int coefIndices[21];    // quantized indices, 1..order transmitted
};

struct TnsWindowData {
    int numFilters;     // n_filt: 0 or 1
    int coefResolution; // 3 or 4 bits
    TnsFilterData filters[4];
};

struct TnsState {
    int tnsDataPresent;
    int startBandLong;
    int startBandShort;
    int maxBandsLong;
    int maxBandsShort;
    int maxOrderLong;
    int maxOrderShort;
    TnsWindowData windows[8];
};

// Long-term prediction (tools/ltp.h).
// Long-window bands that carry ltp_long_used flags.
constexpr int kLtpMaxLongBands = 40;

struct LtpState {
    int coefIndex;                // index of the gain in the coefficient table
    double weight;                // the gain
    int longUsed[kMaxCodedBands]; // per-band ltp_long_used flags
    int lag;                      // 0..2047
    int ltpDataPresent;
    double *history;           // 3072 reconstructed samples, oldest first
    double *predictedSpectrum; // 2048: spectrum of the predicted block
    double *reconTime;         // 1024: inverse filter bank output
    double *reconOverlap;      // 1024: inverse filter bank overlap
};

// Backward-adaptive prediction of the Main object type (tools/prediction.h).
struct PredictorState {
    int initialised;
    double k1[kBlockLength], k2[kBlockLength];
    double r0[kBlockLength], r1[kBlockLength];
    double energy0[kBlockLength], energy1[kBlockLength];
    double corr0[kBlockLength], corr1[kBlockLength];
    double predicted[kBlockLength]; // what was subtracted from the spectrum this frame
    int resetFlag[kBlockLength];    // reset at the next call, after the update
    int frameCounter;
    int maxPredBands;
    int predictionPresent;
    int predictionUsed[kMaxCodedBands];
    int resetGroup; // 1..30, or -1 for none
};
