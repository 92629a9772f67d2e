// Chooses how each envelope of a parametric stereo frame is coded: as
// differences along frequency (the first band from zero) or along time
// (from the envelope before, the first from the frame before), whichever
// takes fewer bits, separately for intensity differences and coherences.
#pragma once

#include "coding/envelope_codebook.h"
#include "core/ps_frame.h"

// Bits of one envelope's values coded in time (against previous) or in
// frequency.
int psValuesBits(const int *values, const int *previous, bool inTime, const SbrHuffmanTable &freq,
                 const SbrHuffmanTable &time);
// Sets the coding directions of every envelope.
void choosePsDirections(PsFrame *frame);
// What envelope e is coded against in time.
const int *psIidBefore(const PsFrame &frame, int e);
const int *psIccBefore(const PsFrame &frame, int e);
