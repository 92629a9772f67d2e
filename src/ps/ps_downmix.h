// The mono signal that parametric stereo sends: (L + R) / 2 scaled so that
// it carries the pair's mean energy, (|L|^2 + |R|^2) / 2, because a decoder
// rebuilds both channels from it at that level (a source panned to one side
// would otherwise come back 3 dB low, out-of-phase content far lower).
//
// The core codes the time signal, scaled by one gain per frame measured in
// the core's band and moved linearly across the frame from the frame
// before's value; the replication measures its envelopes on the QMF
// downmix, scaled per QMF band and half frame, so that sources panned
// differently in different bands each keep their energy there.
#pragma once

#include "core/sbr_frame.h"

// Most gain: content whose channels cancel is not raised further.
constexpr double kPsLargestDownmixGain = 2.0;

struct PsDownmix {
    double gain; // the core's gain at the end of the frame before
};

// One channel's QMF slots, rows of 64 bands (re and im).
struct PsSlotRows {
    const double (*re)[kQmfBands];
    const double (*im)[kQmfBands];
};

// The gain that gives (L + R) / 2 the pair's mean energy: pair is the sum
// of (|L|^2 + |R|^2) / 2, sum the sum of |(L + R) / 2|^2. previous is kept
// for silence.
double psDownmixGain(double pair, double sum, double previous);

void resetPsDownmix(PsDownmix *downmix);
// mono[0..count) from left and right, the gain moving to `gain`.
void downmixPsFrame(PsDownmix *downmix, const double *left, const double *right, int count,
                    double gain, double *mono);
// The core's gain of the frame in rows [first, first + count) of the pair's
// slots, from the QMF bands below `topBand`.
double psCoreGain(const PsSlotRows &left, const PsSlotRows &right, int first, int count,
                  int topBand, double previous);
// Replaces bands [firstBand, 64) of the mono rows [first, first + count)
// by the pair's downmix, scaled per band over each half of the rows.
void downmixPsSlots(const PsSlotRows &left, const PsSlotRows &right, int first, int count,
                    int firstBand, double (*monoRe)[kQmfBands], double (*monoIm)[kQmfBands]);
