// Halves the sampling rate: a linear-phase lowpass at a quarter of the input
// rate, every second output kept. The delay is kHalfBandDelay input samples.
#pragma once

constexpr int kHalfBandTaps = 129;
constexpr int kHalfBandDelay = (kHalfBandTaps - 1) / 2;

struct HalfBandDecimator {
    double taps[kHalfBandTaps];
    double history[kHalfBandTaps - 1]; // the input samples before the block
};

void initHalfBandDecimator(HalfBandDecimator *decimator);
// Filters `count` input samples (count even) into count / 2 output samples.
void decimateHalfBand(HalfBandDecimator *decimator, const double *input, int count, double *output);
