// Added sinusoids of spectral band replication: where the original's high
// band holds a steady tone that the decoder's replica of the band lacks (its
// source in the low band has no steady peak there), the decoder is told to
// add a sine in that envelope band, and the band's envelope is raised so
// that the decoded band keeps the original's energy with the sine's share.
#pragma once

#include "core/sbr_frame.h"
#include "sbr/sbr_envelope.h"
#include "sbr/sbr_patches.h"

// The bands of one channel that carried a sinusoid in the frame before, and
// those that met the start thresholds there.
struct SbrHarmonicState {
    int active[kSbrMaxMasterBands];
    int seen[kSbrMaxMasterBands];
};

// Sets frame->harmonic[] and harmonicFlag from the frame's slots: a band
// takes a sinusoid when its strongest QMF band has been a steady peak
// (clearly above its neighbours and predictable from slot to slot, in both
// halves of the frame) for two frames while its source band is not; a band
// that has one keeps it while a weaker peak remains in the frame's second
// half. Updates what state saw of this frame (its `active`
// bands follow with rememberSbrHarmonics, once the frame is sent).
void detectMissingHarmonics(const SbrSlots &slots, const SbrBands &bands, const SbrPatches &patches,
                            SbrHarmonicState *state, SbrChannelFrame *frame);
// The envelope a sinusoid newly added in this frame starts at: the first
// when the frame has no transient envelope (transientEnvelope < 0, as with
// fixed borders at both ends), else the transient one; a band that had a
// sinusoid in the frame before keeps it from the first envelope.
int sbrHarmonicStart(int transientEnvelope, bool hadBefore);
// Raises the envelope of every band and envelope that carries a sinusoid,
// so that the decoder's sine, replica and noise add up to the measured
// energy, and lowers the bands of its limiter band by the boost the decoder
// gives them for it (measures are updated, the values requantized). Every
// envelope of a frame that adds sinusoids is at high resolution; the
// sinusoids start at `transientEnvelope` (-1: none) unless held before.
void levelSbrHarmonics(const SbrBands &bands, const SbrLimiterBands &limiter,
                       const SbrHarmonicState &before, int transientEnvelope,
                       SbrChannelFrame *frame, SbrChannelMeasures *measures);
// What the decoder holds after the frame.
void rememberSbrHarmonics(const SbrChannelFrame &frame, int highCount, SbrHarmonicState *state);
