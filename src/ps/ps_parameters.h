// Parametric stereo parameters from the measured band sums: the intensity
// difference (left over right, in dB) and the coherence (the normalised
// cross-correlation's real component), each quantised to the nearest grid step,
// and the number of envelopes a frame needs.
#pragma once

#include "ps/ps_analysis.h"
#include "core/ps_frame.h"

// Index -7..7 of the intensity difference of one band.
int quantizePsIid(double left, double right);
// Index 0..7 of the coherence of one band.
int quantizePsIcc(double left, double right, double cross);
// Fills envelope e of the frame from its sums.
void setPsEnvelope(const PsBandSums &sums, int e, PsFrame *frame);
// Two envelopes when the halves of the frame differ by at least this many
// steps in some band, otherwise one (the whole frame).
constexpr int kPsSplitSteps = 2;
// Sets the envelopes of a frame from the sums of its halves.
void choosePsEnvelopes(const PsBandSums &first, const PsBandSums &second, PsFrame *frame);
