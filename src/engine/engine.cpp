/*
 * Selects one engine by model index, but opens and closes both together, whichever is selected.
 */
#include "engine/engine.h"

namespace {

const CodingEngine *const kEngines[] = {&kClassicEngine, &kPerceptualEngine};

} // namespace

const CodingEngine *engineForModel(uint32_t psyModelIndex) {
    return psyModelIndex == kPerceptualEngine.modelIndex ? &kPerceptualEngine : &kClassicEngine;
}

bool openEngines(EncoderInstance *inst) {
    bool opened = true;
    // A failed open does not end the loop: the remaining engine is still opened, and closeEngines
    // later calls close on both.
    for (const CodingEngine *engine : kEngines)
        if (!engine->open(inst)) opened = false;
    return opened;
}

void closeEngines(EncoderInstance *inst) {
    for (const CodingEngine *engine : kEngines) engine->close(inst);
}

const PsyModelEntry kPsyModelList[3] = {
    {&psymodel2, "rivezodev psychoacoustic"},
    {&kPerceptualBlockModel, "nuboenc perceptual"},
    {nullptr, nullptr},
};
