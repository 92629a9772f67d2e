#include "engine/fit_to_limit.h"

#include <cstring>

#include "bitstream/frame_writer.h"

namespace {

// Silence with nothing in it but what a decoder's predictors need to follow
// the encoder's: no band coded (noise and intensity bands of the engine's
// silence neither), no mid/side mask, and temporal noise shaping only where
// long-term prediction is added (its prediction was shaped by the filter).
// countSilentFrameBound counts no frame of it larger.
void keepBareSilence(EncoderInstance *inst) {
    for (uint32_t i = 0; i < inst->channelCount; i++) {
        ChannelCoder &c = inst->coders[i];
        std::memset(c.codebooks, 0, sizeof c.codebooks);
        c.codewordCount = 0;
        if (!c.ltp.ltpDataPresent) c.tns.tnsDataPresent = 0;
        inst->elements[i].msMaskPresent = 0;
    }
}

} // namespace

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
    if (bytes <= limitBytes) return bytes;
    // Not even the engine's silence fits: bare silence does, as the call made
    // sure before it began.
    keepBareSilence(inst);
    const int bare =
        countFrameBytes(inst, inst->coders, inst->elements, static_cast<int>(inst->channelCount));
    return bare <= limitBytes ? bare : -1;
}
