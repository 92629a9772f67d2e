// The time grid of a replication frame: where its envelopes begin and end,
// at which frequency resolution, and how that is sent (frame class, relative
// borders, pointer). Steady frames divide the frame evenly; a frame with an
// attack starts a short envelope at the attack, so that the energy after it
// is not spread over the time before it. The noise floors' borders and the
// attack envelope are what a decoder derives from the sent fields.
#pragma once

#include "core/sbr_frame.h"

// What the grid of one frame is chosen from, in time slots from the frame's
// start (-1: none).
struct SbrGridRequest {
    int lead;            // the frame before's trailing border less a frame (0..3)
    int attack;          // an attack in [lead, kSbrTimeSlots)
    int nextAttack;      // an attack the trailing border can reach, from kSbrTimeSlots on
    int steadyEnvelopes; // envelopes of a frame without attack: 1, 2 or 4
};

// Time slots of the envelope that starts at an attack.
constexpr int kSbrAttackSlots = 4;
// Envelopes shorter than this many time slots code at low frequency
// resolution.
constexpr int kSbrHighResolutionSlots = 6;

void chooseSbrGrid(const SbrGridRequest &request, SbrGrid *grid);

// Completes a grid whose envelope count, borders and resolutions are set:
// the class and relative borders that send them in the fewest bits, the
// pointer that marks envelope `transient` (-1: none; a frame's first
// envelope cannot be marked, envelopeCount marks the next frame's first)
// where the class can, and what a decoder derives. False when the borders
// cannot be sent.
bool settleSbrGrid(int transient, SbrGrid *grid);

// The noise floors' borders and the attack envelope as a decoder derives
// them from the class, the envelope borders and the pointer.
void deriveSbrGridTiming(SbrGrid *grid);

// Bits of the grid's fields in a frame.
int sbrGridBits(const SbrGrid &grid);
