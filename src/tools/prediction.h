// Backward-adaptive prediction of the Main object type: a second-order
// lattice predictor per spectral line.
#pragma once

#include "nuboenc.h"

struct PredictorState {
    int initialised;
    double k1[1024], k2[1024];
    double r0[1024], r1[1024];
    double energy0[1024], energy1[1024];
    double corr0[1024], corr1[1024];
    double predicted[1024];   // what was subtracted from the spectrum this frame
    int resetFlag[1024];      // reset at the next call, after the update
    int frameCounter;
    int maxPredBands;
    int predictionPresent;
    int predictionUsed[128];
    int resetGroup;           // 1..30, or -1 for none
};
