// How the perceptual engine codes the bands of a pair and the noise-like
// bands: mid/side by masking, intensity stereo and noise substitution, and
// the rates at which intensity and substitution come in.
#pragma once

#include "nuboenc.h"

struct EncoderInstance;
struct FrameSettings;
struct PerceptualEngine;

// The substitution share and the lowest intensity frequency at a rate per
// channel (at configuration).
void settleStereoPolicy(PerceptualEngine *engine, const EncoderConfig &cfg, double perChannel);
// The thresholds in each channel's coded band layout (after grouping), then
// intensity and mid/side by masking for the pairs that share a window.
void codeStereoByMasking(EncoderInstance *inst, const FrameSettings &settings);
