// Writes a fill element whose extension payload carries one frame of
// spectral band replication data of one channel element.
#pragma once

#include "core/bit_stream.h"
#include "core/frame_extension.h"
#include "core/sbr_frame.h"

// Bits of the whole fill element (element id, count, payload); written when
// write is nonzero.
int writeSbrFill(const SbrElementFrame &frame, BitStream *stream, int write);

// The frame extension that writes frames[i], when present, after the element
// whose first channel is i (frames: one entry per channel, kept by the caller
// while the frame is counted and written).
FrameExtension sbrFrameExtension(const SbrElementFrame *frames);
