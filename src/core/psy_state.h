// State of the psychoacoustic model: shared and per channel.
#pragma once

#include "nuboenc.h"

constexpr int kAttackLowPassTaps = 31;

struct PsyGlobalState {
    double sampleRate;
    double *hannWindow; // 256 values
    // The perceptual attack detector's low-pass at narrow bands: its taps,
    // built for the cutoff (a share of the sampling rate) they hold; 0 when
    // none are built.
    double lowPassCutoff;
    double lowPassTaps[kAttackLowPassTaps];
};

struct PsyEnergyHistory {
    int lastLine;        // short-spectrum lines below the bandwidth
    int analysedBands;   // bands the latest analysis computed
    float *energy[4][8]; // [age 0 newest .. 3 oldest][window] -> 15 bands
};

// Ages the history by one analysis, rotating the pointers: the oldest
// arrays are reused for the new analysis (age 0).
inline void ageEnergyHistory(PsyEnergyHistory *history) {
    constexpr int kAges = 4;
    constexpr int kWindows = 8;
    for (int w = 0; w < kWindows; w++) {
        float *oldest = history->energy[kAges - 1][w];
        for (int age = kAges - 1; age > 0; age--)
            history->energy[age][w] = history->energy[age - 1][w];
        history->energy[0][w] = oldest;
    }
}

struct PsyChannelState {
    int longLength;    // 1024
    int shortLength;   // 128
    double *prevBlock; // previous input block, 1024 samples
    int blockDecision; // 0 long, 2 short
    PsyEnergyHistory *energyHistory;
};
