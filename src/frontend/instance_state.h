// Checks of an instance's state shared by the host interface's calls.
#pragma once

#include "core/encoder_instance.h"

// True when the psychoacoustic model's buffers are all in place: set up at
// open and again by every nuboEncSetConfiguration, which may run out of
// memory.
bool psyStateAllocated(const EncoderInstance *inst);
