// Temporal noise shaping: a prediction filter across frequency over the upper
// part of a long block's spectrum.
#pragma once

#include "nuboenc.h"

struct TnsFilterData {
    int order;             // after truncation, 0..20
    int direction;         // 0 upward in frequency, 1 downward
    int coefCompress;      // coef_compress bit
    int length;            // filtered region in bands
    double lpcCoefs[21];   // direct-form a[0..20], a[0] = 1
    double parcorCoefs[21];// reflection coefficients (dequantized after encoding)
    int coefIndices[21];   // quantized indices, 1..order transmitted
};

struct TnsWindowData {
    int numFilters;        // n_filt: 0 or 1
    int coefResolution;    // 3 or 4 bits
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
