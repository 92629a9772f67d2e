// The perceptual coding engine's steps of the frame pipeline: masking
// thresholds per channel, mid/side by masking, quantization that fits the
// frame's share of the bit reservoir, and the rate steering.
#pragma once

#include <cstdint>

#include "engine/perceptual/bit_reservoir.h"
#include "engine/perceptual/masked_mid_side.h"
#include "engine/perceptual/masking_model.h"
#include "engine/perceptual/perceptual_quantizer.h"

struct EncoderInstance;
struct FrameSettings;

// Index of the engine in the psychoacoustic model list.
constexpr unsigned int kPerceptualEngineIndex = 1;

struct PerceptualEngine {
    MaskingTables tables;
    MaskingHistory *history; // per channel
    MaskingResult *masks;    // per channel, this frame
    BandNoise *noise;        // per channel, this frame, in the coded layout
    PerceptualChannel *work; // per channel
    BitReservoir reservoir;
    int chosenOffset;         // offset of the last frame, in quarter steps
    double substitutionShare; // noise share of a band's energy that gives way to noise; 0 never
    double intensityFrom;     // lowest frequency of intensity bands (Hz); 0 none
};

// Allocates the engine's per-channel state; false when memory runs out.
bool openPerceptualEngine(EncoderInstance *inst);
void closePerceptualEngine(EncoderInstance *inst);
// Starts the rate control from the configuration (after every change).
void restartPerceptualEngine(EncoderInstance *inst);

// Masking thresholds of every channel's transformed block.
void maskTransformedBlocks(EncoderInstance *inst);
// Groups the windows of every short block by their energies (before the
// spectrum is interleaved by group).
void groupShortWindows(EncoderInstance *inst);
// The thresholds in each channel's coded band layout (after grouping), then
// mid/side by masking for the pairs that share a window.
void codeStereoByMasking(EncoderInstance *inst, const FrameSettings &settings);
// Quantizes every channel to fit the frame's budget (and `limitBytes`);
// returns the frame's size in bytes, or -1 when not even silence fits.
int quantizeToBudget(EncoderInstance *inst, int limitBytes);
// Accounts for the frame just written.
void steerPerceptualRate(EncoderInstance *inst, int bytes);

// The perceptual engine keeps the asked rate and derives its own bandwidth.
uint32_t settlePerceptualRate(EncoderConfig *config, uint32_t sampleRate);
// The rate per channel the quality factor lands near (without a rate).
double rateForQuality(uint32_t quality);
// Bandwidth the engine codes at a rate per channel (or, with bitRate 0, at
// the quality factor).
uint32_t perceptualBandwidth(uint32_t bitRate, uint32_t sampleRate, uint32_t quality);
