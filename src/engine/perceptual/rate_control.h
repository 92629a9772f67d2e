// Rate control of the perceptual engine: the frame-wide noise offset,
// searched so that each frame fits its share of the bit reservoir, the
// steering of that offset after each frame, and the rate and bandwidth the
// engine settles at configuration.
#pragma once

#include <cstdint>

#include "nuboenc.h"

struct EncoderInstance;

// The perceptual engine keeps the asked rate and derives its own bandwidth.
uint32_t settlePerceptualRate(EncoderConfig *config, uint32_t sampleRate, uint32_t channelCount);
// The rate per channel the quality factor lands near (without a rate).
double rateForQuality(uint32_t quality);
// Bandwidth the engine codes at a rate per channel (or, with bitRate 0, at
// the quality factor), for one channel or for channels in pairs (more than
// one).
uint32_t perceptualBandwidth(uint32_t bitRate, uint32_t sampleRate, uint32_t quality,
                             uint32_t channelCount);
// The rate per channel the engine codes at: the asked one, or without one
// the rate the quality factor lands near.
double engineRate(const EncoderConfig &cfg);

// Starts the bit reservoir and the offset from the configuration.
void restartRateControl(EncoderInstance *inst);
// Quantizes every channel to fit the frame's budget (and `limitBytes`);
// returns the frame's size in bytes, or -1 when not even silence fits.
int quantizeToBudget(EncoderInstance *inst, int limitBytes);
// Accounts for the frame just written.
void steerPerceptualRate(EncoderInstance *inst, int bytes);
