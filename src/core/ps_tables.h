// Constant tables of parametric stereo: the grids the intensity differences
// and coherences are quantised on, the hybrid filter prototypes, and the
// parameter band that each hybrid sub-band belongs to (20-band layout).
#pragma once

// Intensity differences: index 0..7 on the coarse grid (the sign of the
// index is the sign of the difference), in dB.
constexpr int kPsIidSteps = 8;
constexpr int kPsLargestIid = kPsIidSteps - 1;
extern const double kPsIidGridDb[kPsIidSteps];
// Coherences: index 0 (fully coherent, 1.0) to 7 (-1.0).
constexpr int kPsIccSteps = 8;
extern const double kPsIccGrid[kPsIccSteps];

// The 13-tap prototypes splitting QMF band 0 into eight complex sub-bands
// and QMF bands 1 and 2 into two real halves each.
constexpr int kPsHybridTaps = 13;
extern const double kPsHybridEightTaps[kPsHybridTaps];
extern const double kPsHybridTwoTaps[kPsHybridTaps];

// Hybrid sub-bands: six from QMF band 0, two each from bands 1 and 2, then
// QMF bands 3..63 unsplit.
constexpr int kPsHybridSubbands = 71;
constexpr int kPsParameterBands = 20;
extern const int kPsBandOfSubband[kPsHybridSubbands];
