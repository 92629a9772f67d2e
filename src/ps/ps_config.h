// The decoder configuration of a parametric stereo stream: object type 29
// with the core's rate and one channel, the output rate, then the Low
// Complexity core's fields. A decoder reads from the object type that both
// replication and parametric stereo are present, so it plays two channels
// at the output rate.
#pragma once

#include "core/bit_stream.h"

int psAudioSpecificConfigBytes();
void writePsAudioSpecificConfig(int coreRateIndex, int outputRateIndex, BitStream *stream);
