// Checks of an instance's state shared by the host interface's calls.
#pragma once

#include "core/encoder_instance.h"

// True when the psychoacoustic model's buffers are all in place: set up at
// open and again by every nuboEncSetConfiguration, which may run out of
// memory.
bool psyStateAllocated(const EncoderInstance *inst);

// Allocates every staging block before the first call (silent blocks, as
// the first calls would stage), so that encoding allocates nothing; false
// when memory runs out. The high-efficiency core uses it.
bool reserveStagingBlocks(EncoderInstance *inst);

// The outer instance of a high-efficiency stream codes through the wrapper's
// core and needs no stages of its own. They are released when the wrapper
// has been configured on an instance that nothing has changed them in since
// open (no Main, LC or LTP configuration, no frame), so that setting them up
// again as open did gives back exactly the state released.
void releaseUnusedStages(EncoderInstance *inst);
// True when the instance holds its stages, setting up again those that were
// released; false when memory runs out.
bool holdStages(EncoderInstance *inst);

// True once a call has coded a stream of another kind than objectType's
// would be: Main, LC and LTP are coded by the instance itself, 5 through the
// high-efficiency wrapper, 29 through a wrapper around a one-channel core.
// A stream keeps the kind its first call gave it (for 5 and 29 the
// wrapper's type, whichever the record names).
bool streamKindDiffers(const EncoderInstance *inst, uint32_t objectType);
