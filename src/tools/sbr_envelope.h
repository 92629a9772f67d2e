// What spectral band replication transmits of one channel and frame: the
// energy of every envelope band of the original's high band (one envelope
// over the frame, 1.5 dB steps) and a noise floor per noise band from how
// much more noise-like the original's high band is than the low band the
// decoder replicates it from.
#pragma once

#include "core/sbr_frame.h"

// QMF slots of one channel: the frame's 32 slots start at row `first`.
struct SbrSlots {
    const double (*re)[kQmfBands];
    const double (*im)[kQmfBands];
    int first;
};

// Scale from the analysis filter bank's energies to a decoder's envelope
// energies.
extern const double kSbrEnergyScale;

void measureSbrChannel(const SbrSlots &slots, const SbrBands &bands, SbrChannelFrame *frame);
