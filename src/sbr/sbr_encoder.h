// Band replication's description of each frame: from the QMF slots of the
// channels the core codes, the time grid, envelopes, noise floors and added
// sinusoids of every element, each pair coded with or without coupling, all
// against what a decoder holds from the frame before.
#pragma once

#include "core/channel_element.h"
#include "core/sbr_frame.h"
#include "sbr/sbr_envelope.h"
#include "sbr/sbr_missing_harmonics.h"
#include "sbr/sbr_patches.h"

// Most channels whose replication one encoder describes.
constexpr int kSbrMaxChannels = 8;

// What a decoder holds of one channel after the frame before.
struct SbrChannelHistory {
    int lastEnvelope[kSbrMaxMasterBands]; // the last values sent
    int lastNoise[kSbrMaxNoiseBands];
    int lastFreqRes;            // the resolution of lastEnvelope
    int lastOverhang;           // time slots the last grid reached into this frame
    int lastCoupled;            // the pair this channel leads was coupled
    SbrHarmonicState harmonics; // the sinusoids the decoder held
};

// The layout of a stream and each channel's history; zero-filled, it is an
// encoder before its first frame.
struct SbrEncoder {
    SbrHeader header;
    SbrBands bands;
    SbrPatches patches; // how the decoder replicates the high band
    SbrLimiterBands limiter;
    SbrChannelHistory channels[kSbrMaxChannels];
};

// Takes the header and the bands it gives (at the input rate sampleRate)
// for a stream that has not begun, with the decoder's patches and limiter
// bands.
void setSbrLayout(SbrEncoder *sbr, int sampleRate, const SbrHeader &header, const SbrBands &bands);

// Describes the frame of every element of the channels' layout (elements,
// as the core codes them) into frames[i], i the element's first channel
// (the other entries up to `channels` are cleared); slots[c] holds channel
// c's QMF slots, the frame's envelopes starting at its row `first`. The
// frames carry the header when sendHeader is set.
void describeSbrFrame(SbrEncoder *sbr, const SbrSlots *slots, const ChannelElement *elements,
                      int channels, bool sendHeader, SbrElementFrame *frames);
