// The internal entry points of the Low Complexity encoder (also Main and
// LTP): the public open, configuration, element layout and close are shells
// over them, and the high-efficiency wrapper drives its core through them.
#pragma once

#include <cstdint>

#include "core/encoder_instance.h"

// A Low Complexity encoder is an instance without the high-efficiency
// wrapper in front of it.
using LcEncoder = EncoderInstance;

// A new encoder with the default configuration, or null when memory runs
// out. Takes what nuboEncOpen takes: 1 to kMaxCodedChannels channels, a
// rate of at least 2 Hz.
LcEncoder *openLcEncoder(uint32_t sampleRate, uint32_t channels);
// Takes a configuration of Main, Low Complexity or LTP and writes the
// derived values back, as nuboEncSetConfiguration does for them; 1 when
// taken, 0 when refused.
int configureLcEncoder(LcEncoder *encoder, EncoderConfig *config);
// Takes the element layout flags (NUBOENC_ELEMENTS_*); false for unknown
// flags or once coding has begun.
bool setElementFlags(LcEncoder *encoder, uint32_t flags);
// Frees the encoder and everything its stages hold.
void closeLcEncoder(LcEncoder *encoder);
