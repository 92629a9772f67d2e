// How the calls of a configured encoder map onto frames, and frames onto
// the input's time line, for both kinds of stream the library codes.
#pragma once

#include <cstdint>

#include "nuboenc.h"

namespace host {

// High efficiency: with or without parametric stereo (objectType 5 or 29).
inline bool highEfficiency(unsigned objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

struct FrameTiming {
    // Samples per channel each nuboEncEncode call takes (the last block of
    // an input may hold fewer).
    int blockSamples;
    // Input samples per channel one frame covers.
    int frameSamples;
    // Samples a decoder's output lags the input: the first frames only
    // prime the decoder.
    int decoderDelay;
    // Calls with samples that return no frame before the first one does.
    int leadingCalls;
    // Calls without samples that return the frames still held after the
    // last block; 0 when, instead, every such call returns a frame until
    // the last one is out (high efficiency).
    int flushCalls;

    // Frames a stream of `inputSamples` samples per channel is coded in.
    int64_t frameCount(int64_t inputSamples) const {
        return (inputSamples + decoderDelay + frameSamples - 1) / frameSamples;
    }
    // The input sample (per channel) frame `frame` begins with; negative for
    // the frames that only prime the decoder.
    int64_t frameStart(int64_t frame) const { return frame * frameSamples - decoderDelay; }
    // Calls with samples an input of `inputSamples` takes.
    int64_t blockCount(int64_t inputSamples) const {
        return (inputSamples + blockSamples - 1) / blockSamples;
    }
};

// The timing of streams of an object type (NUBOENC_MAIN ... NUBOENC_HE_AAC_V2).
FrameTiming frameTiming(unsigned objectType);
// The timing of a configured encoder, from the object type it took.
FrameTiming frameTiming(nuboEncHandle handle);

} // namespace host
