// Finds attacks in the band that spectral band replication codes: time
// slots (two QMF slots each) whose energy rises well above that of the
// time slots just before it, band by band across the replicated range. The
// frame's own time slots are searched, and the first time slots of the next
// frame that the frame's trailing border can reach.
#pragma once

#include "core/sbr_frame.h"

// Time slots of the past an attack's energy is measured against.
constexpr int kSbrAttackHistory = 6;

// In time slots from the frame's start; -1 where there is none.
struct SbrAttacks {
    int inFrame; // where the strongest attack from `lead` to the frame's end begins
    int next;    // the first attack from kSbrTimeSlots to kSbrTimeSlots + kSbrLargestOverhang
};

// Time slot t covers rows first + 2t and first + 2t + 1; the rows from
// first - 2 * kSbrAttackHistory to first + 2 * (kSbrTimeSlots +
// kSbrLargestOverhang) + 1 are read.
SbrAttacks findSbrAttacks(const double (*re)[kQmfBands], const double (*im)[kQmfBands], int first,
                          const SbrBands &bands, int lead);
