#include "engine/engine.h"

const PsyModelEntry kPsyModelList[3] = {
    {&psymodel2, "rivezodev psychoacoustic"},
    {&kPerceptualBlockModel, "nuboenc perceptual"},
    {nullptr, nullptr},
};
