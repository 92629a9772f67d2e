// The perceptual coding engine: masking thresholds per channel, window
// groups and mid/side by masking, quantization that fits the frame's share
// of a bit reservoir, and the rate steering. Its steps are those of
// kPerceptualEngine (engine/engine.h); this header holds its state.
#pragma once

#include <cstdint>

#include "engine/perceptual/bit_reservoir.h"
#include "engine/perceptual/masked_mid_side.h"
#include "engine/perceptual/masking_model.h"
#include "engine/perceptual/perceptual_quantizer.h"
#include "engine/perceptual/rate_control.h"

struct EncoderInstance;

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
    bool padsToRate;          // frames below the reservoir's floor are padded to it
    bool overflowing;         // the last frame fell below the reservoir's floor
    double substitutionShare; // noise share of a band's energy that gives way to noise; 0 never
    double intensityFrom;     // lowest frequency of intensity bands (Hz); 0 none
};

// Allocates the engine's per-channel state; false when memory runs out.
bool openPerceptualEngine(EncoderInstance *inst);
void closePerceptualEngine(EncoderInstance *inst);
// Starts the rate control and the stereo policy from the configuration
// (after every change).
void restartPerceptualEngine(EncoderInstance *inst);
// Masking thresholds of every channel's transformed block.
void maskTransformedBlocks(EncoderInstance *inst);
