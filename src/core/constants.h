// Sizes and numbers that every stage of the coder shares.
#pragma once

#include "nuboenc.h"

// Channels one instance can hold.
constexpr int kMaxChannels = NUBOENC_MAX_CHANNELS;
// Samples of one channel per frame: the lines of a long block's spectrum.
constexpr int kBlockLength = 1024;
// Samples one long transform covers: the previous block and the current one.
constexpr int kFrameLength = 2 * kBlockLength;
// A short block is eight windows of 128 lines each.
constexpr int kShortWindows = 8;
constexpr int kShortWindowLength = kBlockLength / kShortWindows;
// Most coded bands a channel can have (all groups of a short block together).
constexpr int kMaxCodedBands = 128;
// Codebooks that carry no spectral values: perceptual noise substitution (the
// band's energy only) and intensity stereo (a position, in phase or out of
// phase).
constexpr int kNoiseCodebook = 13;
constexpr int kIntensityOutOfPhaseCodebook = 14;
constexpr int kIntensityCodebook = 15;
// ADTS buffer fullness of a stream without a constant rate.
constexpr int kVariableRateFullness = 0x7FF;
// Bits one channel's frame may take: the decoder's input buffer.
constexpr int kMaxBitsPerChannel = 6144;
constexpr int kMaxBytesPerChannel = kMaxBitsPerChannel / 8;

// The predictors count one bit of saving per line for every 6 dB of
// prediction gain.
constexpr double kDecibelsPerBit = 6.0;

constexpr double kPi = 3.14159265358979323846264338327950288;
constexpr double kTwoPi = 2.0 * kPi;
