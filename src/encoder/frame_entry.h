// The per-frame entry point of the Low Complexity encoder (also Main and
// LTP), below nuboEncEncode: the host's calls go through it, and so do the
// high-efficiency wrapper's calls on its core.
#pragma once

#include <cstdint>

#include "core/frame_extension.h"
#include "encoder/lc_encoder.h"

// One call's samples: interleaved, one of each of the encoder's channels per
// instant, at most one block per channel.
struct FrameInput {
    const void *samples;        // may be null when count is 0
    uint32_t count;             // samples of all channels together; 0 flushes
    uint32_t format;            // NUBOENC_INPUT_*
    const uint32_t *channelMap; // per coded channel, the interleaved slot it reads
};

// The caller's buffer for the frame a call returns.
struct FrameOutput {
    unsigned char *buffer;
    int size;
};

// Output lags input by this many calls: a call's frame codes the block
// handed in that many calls before it (the blocks staged in between), and
// the first calls return nothing.
constexpr uint32_t frameDelayCalls() {
    return 3;
}

// Stages the input's block and codes the block handed frameDelayCalls()
// calls earlier; extension (null: none) follows the frame's channel
// elements. Returns the frame's bytes, 0 while the pipeline fills and once
// the flush is over, -1 for a call that cannot be served, a buffer too small
// included (frameFits), which changes nothing.
int encodeFrame(LcEncoder &encoder, const FrameInput &input, const FrameExtension *extension,
                FrameOutput output);

// True once the flush has returned its last frame: every later call
// returns nothing.
bool flushEnded(const LcEncoder &encoder);

// True when the encoder's next call (with samples or without) codes a frame.
bool frameDue(const LcEncoder &encoder, bool samples);
// True when a buffer of bufferSize bytes holds every frame that the
// encoder's call numbered `call` (its frameCount once the call is counted;
// the first frame comes with frameDelayCalls() + 1) may send with
// extension: the largest frame of silence that call may fall back to,
// within the limits of every frame. encodeFrame refuses a call that codes a
// frame into a buffer that does not, changing nothing.
bool frameFits(LcEncoder &encoder, uint32_t call, const FrameExtension *extension, int bufferSize);
