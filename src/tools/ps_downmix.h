// The mono signal that parametric stereo sends: (L + R) / 2 scaled so that
// it carries the pair's mean energy, (|L|^2 + |R|^2) / 2, because a decoder
// rebuilds both channels from it at that level (a source panned to one side
// would otherwise come back 3 dB low, out-of-phase content far lower). The
// gain is measured per frame and moves linearly across the frame from the
// frame before's value.
#pragma once

// Most gain: content whose channels cancel is not raised further.
constexpr double kPsLargestDownmixGain = 2.0;

struct PsDownmix {
    double gain; // the gain at the end of the frame before
};

void resetPsDownmix(PsDownmix *downmix);
// mono[0..count) from left and right.
void downmixPsFrame(PsDownmix *downmix, const double *left, const double *right, int count,
                    double *mono);
