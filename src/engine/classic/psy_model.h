// Psychoacoustic model: attack detection on short analysis windows and the
// sequencing of block types through start and stop windows.
#pragma once

#include "core/psy_state.h"
#include "nuboenc.h"

// The list offered to hosts through EncoderConfig.psyModelList.
extern const PsyModelEntry kPsyModelList[3];
