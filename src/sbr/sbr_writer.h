// Writes a fill element whose extension payload carries one frame of
// spectral band replication data of one channel element.
#pragma once

#include "core/bit_stream.h"
#include "core/sbr_frame.h"

// Bits of the whole fill element (element id, count, payload); written when
// write is nonzero.
int writeSbrFill(const SbrElementFrame &frame, BitStream *stream, int write);
