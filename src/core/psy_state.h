// State of the psychoacoustic model: shared and per channel.
#pragma once

#include "nuboenc.h"

struct PsyGlobalState {
    double sampleRate;
    double *hannWindow; // 256 values
};

struct PsyEnergyHistory {
    int lastLine;        // short-spectrum lines below the bandwidth
    int analysedBands;   // bands the latest analysis computed
    float *energy[4][8]; // [age 0 newest .. 3 oldest][window] -> 15 bands
};

struct PsyChannelState {
    int longLength;    // 1024
    int shortLength;   // 128
    double *prevBlock; // previous input block, 1024 samples
    int blockDecision; // 0 long, 2 short
    PsyEnergyHistory *energyHistory;
};
