// What spectral band replication transmits of one channel and frame: the
// energy of every envelope band of the original's high band (1.5 or 3 dB
// steps) over the envelopes of the frame's time grid, a noise floor per noise
// band from how much more
// noise-like the original's high band is than the low band the decoder
// replicates it from, and how strongly the decoder whitens the replica.
#pragma once

#include "core/sbr_frame.h"

// QMF slots of one channel: the frame's 32 slots start at row `first`
// (row first - 1 must exist too, and the rows a trailing border past the
// frame reaches).
struct SbrSlots {
    const double (*re)[kQmfBands];
    const double (*im)[kQmfBands];
    int first;
};

// Scale from the analysis filter bank's energies to a decoder's envelope
// energies.
extern const double kSbrEnergyScale;

// What the coded values stand for: envelope energies and noise shares (a
// ratio of noise to envelope energy).
struct SbrChannelMeasures {
    double envelope[kSbrMaxEnvelopes][kSbrMaxMasterBands];
    double noise[kSbrMaxNoiseFloors][kSbrMaxNoiseBands];
};

// How well each slot of QMF band k predicts the next over slots from..to,
// for the bands lo <= k < hi: rho2[k] receives the squared normalized
// correlation of one slot with the slot before (1 for a steady tone, near 0
// for noise), power[k] the band's summed energy. The bands run side by side
// through the kernel table (one band at a time down the rows, 5 % of
// HE-AAC v2's time went into these sums).
void sbrBandPredictability(const SbrSlots &slots, int from, int to, int lo, int hi,
                           double *power, double *rho2);
// The envelope value nearest an envelope energy, in 1.5 dB steps (ampRes 0)
// or 3 dB steps (ampRes 1).
int quantizeSbrEnvelope(double energy, int ampRes);
// The noise share (noise to envelope energy) a noise-floor value stands for.
double sbrNoiseShare(int value);
// The share of its noise floor's energy that a decoder's added noise brings
// to the output: its noise values, set into the QMF bands one by one, are
// not the analysis of a real signal, and the synthesis keeps about half.
extern const double kSbrNoiseYield;
// The noise band that holds QMF band k of the high band.
int sbrNoiseBandOf(const SbrBands &bands, int k);

// One envelope for a steady high band, two or four where it moves.
int chooseSbrEnvelopeCount(const SbrSlots &slots, const SbrBands &bands);
// Measures and quantizes one channel on a time grid (the slots' first row is
// the grid's time slot 0); measures receives the unquantized values.
void measureSbrChannel(const SbrSlots &slots, const SbrBands &bands, const SbrGrid &grid,
                       SbrChannelFrame *frame, SbrChannelMeasures *measures);
// Raises the envelopes (measured and 1.5 dB values) by the energy the
// decoder's added noise does not bring, so that every band decodes to its
// measured energy; bands that add a sinusoid are levelled with it instead.
void levelSbrNoise(const SbrBands &bands, SbrChannelFrame *frame, SbrChannelMeasures *measures);
// Quantizes the measured envelopes again at the step ampRes gives (measure
// quantizes at 1.5 dB); sbrFrameAmpRes gives the step a decoder applies.
void quantizeSbrEnvelopes(const SbrChannelMeasures &measures, const SbrBands &bands, int ampRes,
                          SbrChannelFrame *frame);
// The level and balance values of a coupled pair from both channels'
// measures (the grids, steps and whitening of `level` are kept).
void coupleSbrPair(const SbrChannelMeasures &left, const SbrChannelMeasures &right,
                   const SbrBands &bands, SbrChannelFrame *level, SbrChannelFrame *balance);
