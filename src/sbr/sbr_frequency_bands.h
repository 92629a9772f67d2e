// The frequency layout of spectral band replication: the start and stop
// bands a header names, the master band table between them, and the
// envelope and noise-floor bands derived from it, as a decoder derives them.
#pragma once

#include <cstdint>

#include "core/sbr_frame.h"

// First QMF band of the master table for bs_start_freq at an output rate.
int sbrStartBand(int outputRate, int startFreq);
// Last QMF band (exclusive) for bs_stop_freq, given the start band.
int sbrStopBand(int outputRate, int stopFreq, int startBand);
// Builds the layout of a header; false when a decoder would refuse it (a
// master table without bands, a crossover above the core's band range, a
// range wider than the rate allows, or too many noise bands).
bool buildSbrBands(int outputRate, const SbrHeader &header, SbrBands *bands);
// The header for a bit rate per coded channel (bit/s) and an audio
// bandwidth (Hz; 0 lets the rate decide): a crossover that leaves the core
// coder the band it can code well, the replicated band up to the bandwidth.
// `parametricStereo`: the one coded channel carries a stereo pair. False
// when no layout is valid at the rate.
bool chooseSbrHeader(int outputRate, uint32_t bitRatePerChannel, uint32_t bandwidth,
                     bool parametricStereo, SbrHeader *header);
