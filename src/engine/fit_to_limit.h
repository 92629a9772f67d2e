// The way both engines bring a frame under its size limit: quantize at the
// engine's current setting, take the frame or move to a coarser setting, and
// when nothing coarser is left (or a frame taken is still too large) send
// the frame as silence.
#pragma once

#include "core/encoder_instance.h"

// What an engine supplies to fitOrSilence.
class FitSteps {
public:
    // Quantizes every channel at the current setting; returns the frame's
    // size in bytes.
    virtual int quantize() = 0;
    // Whether the engine takes the frame of `bytes` just quantized, settling
    // what it learns from it; a frame taken goes out when it fits the limit,
    // as silence when it does not.
    virtual bool takes(int bytes) = 0;
    // Moves to a coarser setting; false when there is none.
    virtual bool coarsen() = 0;
    // Quantizes the silenced spectra; returns the frame's size in bytes.
    virtual int quantizeSilence() = 0;

protected:
    ~FitSteps() = default;
};

// Quantizes the frame through the engine's steps until a frame is taken;
// returns its size in bytes. When not even the engine's silence fits
// limitBytes the frame goes out as bare silence, which countSilentFrameBound
// bounds; -1 when that does not fit either.
int fitOrSilence(EncoderInstance *inst, FitSteps &steps, int limitBytes);
