// The spectra as both engines quantize them: short windows interleaved by
// group, and the energy statistics of each channel.
#pragma once

#include "core/encoder_instance.h"

// Interleaves the short windows of every channel into its groups and
// measures the spectra; an LFE channel outside a pair codes its lowest bands
// only.
void groupAndMeasure(EncoderInstance *inst);
