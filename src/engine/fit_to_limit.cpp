#include "engine/fit_to_limit.h"

#include <cstring>

int fitOrSilence(EncoderInstance *inst, FitSteps &steps, int limitBytes) {
    for (;;) {
        const int bytes = steps.quantize();
        if (steps.takes(bytes)) {
            if (bytes <= limitBytes) return bytes;
            break;
        }
        if (!steps.coarsen()) break;
    }
    // Nothing the engine can set fits: the frame goes out silent.
    for (uint32_t i = 0; i < inst->channelCount; i++)
        std::memset(inst->spectrum[i], 0, kBlockLength * sizeof(double));
    const int bytes = steps.quantizeSilence();
    return bytes <= limitBytes ? bytes : -1;
}
