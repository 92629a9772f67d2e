// The noise the perceptual engine allows in each coded band: the masking
// thresholds mapped into the coder's band layout (after grouping), with the
// bands that may be sent as noise, and the plan of each band that the
// quantizer works from.
#pragma once

struct EncoderInstance;
struct FrameSettings;

// The masking thresholds of channel i in its coded band layout, and the
// noise-like bands high enough up to be sent as noise (long blocks of Low
// Complexity streams).
void mapThresholds(EncoderInstance *inst, const FrameSettings &settings, int i);
// Prepares every channel's quantization from its spectrum and the allowed
// noise of its bands.
void prepareChannels(EncoderInstance *inst);
