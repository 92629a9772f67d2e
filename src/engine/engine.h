// The coding engines: what differs between the classic engine (model index
// 0) and the perceptual one (index 1). The engines live in engine/classic
// and engine/perceptual; what both use lies beside this header.
#pragma once

#include "nuboenc.h"

// The perceptual engine's block model (the classic one is psymodel2).
extern const PsyModel kPerceptualBlockModel;
// The list offered to hosts through EncoderConfig.psyModelList: the block
// model of each engine, by model index.
extern const PsyModelEntry kPsyModelList[3];
