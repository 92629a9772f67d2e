// High-efficiency coding (objectType 5): the input is halved in rate and
// coded by a Low Complexity core instance with the perceptual engine, while
// spectral band replication describes the band above the core's with one
// envelope and noise floor per frame, carried in fill elements after the
// channel elements. A frame covers 2048 input samples, so a frame comes
// back on every second call.
#pragma once

#include <cstdint>

#include "nuboenc.h"

// Most channels a high-efficiency stream codes.
constexpr uint32_t kHeMaxChannels = 8;
constexpr uint32_t kHeObjectType = NUBOENC_HE_AAC;
// Parametric stereo (objectType 29) codes exactly two input channels as one
// core channel with one replication channel.
constexpr uint32_t kHeV2ObjectType = NUBOENC_HE_AAC_V2;
constexpr uint32_t kHeV2Channels = 2;
// A decoder's output lags the input by this many samples (at the input
// rate): the core's frame, the decimator and the decoder's QMF banks.
constexpr uint32_t kHeDecoderDelay = NUBOENC_HE_DELAY;

// Takes a configuration asking for objectType 5 (or 29, which also refuses
// any channel count but 2): sets up (or reconfigures)
// the core and the replication layout and writes the derived values back
// (psyModelIndex 1, the bandwidth up to the top of the replicated band).
// Returns 0 when the combination is refused: MPEG-2, a channel count above
// 8, an input rate other than 22050, 24000, 32000, 44100 or 48000 Hz, or a
// rate beyond the core's.
int configureHe(EncoderInstance *inst, EncoderConfig *config);
void closeHe(EncoderInstance *inst);
// True for the object types that code through the high-efficiency wrapper
// (5 and 29).
bool heObjectType(uint32_t objectType);
// True when the instance codes through the high-efficiency wrapper.
bool heActive(const EncoderInstance *inst);
// The object type the wrapper codes (5, or 29 with parametric stereo),
// whichever of the two the record names.
uint32_t heCodedObjectType(const EncoderInstance *inst);
// nuboEncEncode of a high-efficiency instance.
int encodeHe(EncoderInstance *inst, const void *input, uint32_t samples, unsigned char *output,
             int bufferSize);
// The explicit hierarchical decoder configuration; same results as
// nuboEncGetDecoderSpecificInfo.
int heDecoderSpecificInfo(EncoderInstance *inst, unsigned char **buffer, uint32_t *bufferSize);
// Passes the element layout flags on to the core.
void setHeChannelElements(EncoderInstance *inst, uint32_t flags);

// What the wrapper has taken and coded so far, for checks from outside (the
// fuzz target): a call that is refused changes none of it.
struct HeProgress {
    int collected;         // samples per channel of the frame being collected
    uint32_t coreCalls;    // frames handed to the core
    uint64_t inputSamples; // samples per channel taken
    uint64_t framesOut;    // frames returned
    bool flushing;
    uint32_t coreFrameCount, coreFlushCount; // the core's counts of its calls
};
HeProgress heProgress(const EncoderInstance *inst);
// The block of input channel `channel` that the last call with samples
// collected (1024 samples on the 16-bit scale, limited as the wrapper limits
// input), until the next call.
const double *heLastBlock(const EncoderInstance *inst, uint32_t channel);
