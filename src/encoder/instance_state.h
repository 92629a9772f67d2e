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
