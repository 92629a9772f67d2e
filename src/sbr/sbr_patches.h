// The patches a decoder builds to replicate the high band: runs of QMF
// bands of the low band copied up, each to the band range above the one
// before, from the master table, the start band k0, the crossover kx and
// the output rate.
#pragma once

#include "core/sbr_frame.h"

// Most patches a layout produces.
constexpr int kSbrMaxPatches = 6;

struct SbrPatches {
    int count;
    int start[kSbrMaxPatches]; // first source band of patch p
    int size[kSbrMaxPatches];  // bands in patch p
    int first[kSbrMaxPatches]; // the band the source's first band lands in
};

// Most limiter bands: the low-resolution bands and the patch borders.
constexpr int kSbrMaxLimiterBands = kSbrMaxMasterBands / 2 + kSbrMaxPatches;

// The limiter's bands, over which the decoder limits and then boosts its
// gains so that their sum matches the envelope's (two per octave, the
// header's default).
struct SbrLimiterBands {
    int count;
    int border[kSbrMaxLimiterBands + 1];
};

// The patches of a layout at an output rate, as a decoder builds them.
void buildSbrPatches(int outputRate, const SbrBands &bands, SbrPatches *patches);
// The low band the decoder's replica of high band k comes from; -1 for a
// band no patch reaches.
int sbrSourceBand(const SbrPatches &patches, int k);
// The limiter bands of a layout with its patches.
void buildSbrLimiterBands(const SbrBands &bands, const SbrPatches &patches,
                          SbrLimiterBands *limiter);
