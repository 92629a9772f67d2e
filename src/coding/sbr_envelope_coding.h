// Chooses how each channel's envelope and noise floor of a replication frame
// are coded: as differences along frequency (the first value in plain bits)
// or along time (from the frame before), whichever takes fewer bits.
#pragma once

#include "core/sbr_frame.h"

// Plain bits of the first value of a frequency-coded envelope (1.5 dB steps)
// and noise floor.
constexpr int kSbrEnvelopeStartBits = 7;
constexpr int kSbrNoiseStartBits = 5;

// Bits of values[0..count) coded in time (against previous) or in
// frequency; -1 when a difference is outside the table.
int sbrEnvelopeBits(const int *values, const int *previous, int count, bool inTime);
int sbrNoiseBits(const int *values, const int *previous, int count, bool inTime);

// Limits the differences between neighbouring bands to what the frequency
// tables code, so that frequency coding is always possible.
void limitSbrDifferences(SbrElementFrame *frame);
// Sets the coding directions of every channel; a frame that carries a header
// codes its first envelope and noise floor in frequency, so that decoding can
// start there.
void chooseSbrDirections(SbrElementFrame *frame);
// What envelope e (noise floor n) of channel c is coded against in time.
const int *sbrEnvelopeBefore(const SbrElementFrame &frame, int c, int e);
const int *sbrNoiseBefore(const SbrElementFrame &frame, int c, int n);
