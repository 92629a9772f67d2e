// What a frame carries after some of its channel elements, written by a part
// of the encoder that lies above the frame writer (band replication, with the
// parametric stereo it carries). The frame writer sees only this interface.
#pragma once

#include "core/bit_stream.h"

struct FrameExtension {
    const void *context; // the writer's data, not owned
    // Bits of what follows the element whose first channel is `element` (0:
    // nothing); written to stream when write is nonzero. Counting and
    // writing give the same bits, as for every element writer.
    int (*write)(const void *context, int element, BitStream *stream, int write);
};
