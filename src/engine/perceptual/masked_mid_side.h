// Mid/side decision of the perceptual coding engine: per band, the pair is
// coded as mid and side where that needs fewer bits for noise the ear does
// not hear in either channel.
#pragma once

#include "nuboenc.h"

constexpr int kNoiseBands = 128;
constexpr int kNoiseWindows = 8;

// Allowed noise energy of each coded band, per window of the band's group
// (one window in a long block).
struct BandNoise {
    int windows[kNoiseBands];
    double threshold[kNoiseBands][kNoiseWindows];
    bool substitutable[kNoiseBands]; // noise-like: may be sent as noise of its energy
    int intensityBook[kNoiseBands];  // right channel of an intensity band: 14 or 15, else 0
    int intensityPosition[kNoiseBands];
};

// Decides and applies mid/side for the pair led by `lead` (whose band layout
// both channels share); the allowed noise of a mid/side band becomes what
// keeps the noise of both rebuilt channels below their thresholds.
// Bands marked in keepSeparate (may be null) stay left/right.
void codeMidSideByMasking(const ChannelCoder *lead, ChannelElement *leadElement,
                          ChannelElement *partnerElement, double *left, double *right,
                          BandNoise *leftNoise, BandNoise *rightNoise, const bool *keepSeparate);
