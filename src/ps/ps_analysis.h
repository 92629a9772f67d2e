// Measures what parametric stereo describes: the two channels' QMF slots go
// through the hybrid split of the lowest bands (QMF band 0 into eight
// complex sub-bands merged in mirror pairs, bands 1 and 2 into two real
// halves), and per parameter band the energies of both channels and the
// real component of their cross product are summed over a range of slots.
#pragma once

#include "core/ps_tables.h"
#include "core/sbr_frame.h"

// Half the length of the hybrid filters: the slots needed on either side
// of a measured slot (the split is measured centred, without delay).
constexpr int kPsHybridReach = kPsHybridTaps / 2;

struct PsBandSums {
    double left[kPsParameterBands];
    double right[kPsParameterBands];
    double cross[kPsParameterBands]; // real component of sum(left * conj(right))
};

// Rows of QMF slots of one channel (re and im, 64 bands each).
struct PsChannelSlots {
    const double (*re)[kQmfBands];
    const double (*im)[kQmfBands];
};

// Sums rows [first, first + count); rows first - kPsHybridReach to
// first + count + kPsHybridReach - 1 must exist.
void measurePsBands(const PsChannelSlots &left, const PsChannelSlots &right, int first, int count,
                    PsBandSums *sums);
