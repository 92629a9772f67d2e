// One frame of parametric stereo data: per envelope and parameter band the
// intensity difference and coherence of the two input channels, coded on
// the coarse grid in 20 bands. Phase differences are not sent.
#pragma once

#include "core/ps_tables.h"

// Envelopes per frame: fixed borders dividing the frame evenly.
constexpr int kPsMaxEnvelopes = 2;

struct PsFrame {
    int sendHeader; // the stereo header (modes, 20 bands) precedes the data
    int envelopeCount;
    int iid[kPsMaxEnvelopes][kPsParameterBands]; // -7..7: left louder when positive
    int icc[kPsMaxEnvelopes][kPsParameterBands]; // 0 (coherent) .. 7
    // 1: coded as differences to the envelope before, the first one to the
    // last of the frame before; 0: differences along frequency.
    int iidInTime[kPsMaxEnvelopes];
    int iccInTime[kPsMaxEnvelopes];
    // 0: the first envelope codes in frequency (after a header).
    int timeAllowed;
    // The last values the decoder holds from the frame before.
    int previousIid[kPsParameterBands];
    int previousIcc[kPsParameterBands];
};
