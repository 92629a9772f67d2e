// Writes one frame of parametric stereo data as the extended data of a
// single-channel replication element.
#pragma once

#include "core/bit_stream.h"
#include "core/ps_frame.h"

// Bits of the extended data (its flag, size, extension id, the stereo data
// and the fill to whole bytes); written when write is nonzero.
int writePsExtension(const PsFrame &frame, BitStream *stream, int write);
