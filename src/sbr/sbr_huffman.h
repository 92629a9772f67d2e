// Codes of the envelope and noise-floor values of spectral band replication:
// differences in frequency (from the band below) or in time (from the frame
// before), each table for one step size and one kind of value.
#pragma once

#include "coding/envelope_codebook.h"

// Envelope values in 1.5 dB and 3 dB steps, in time and in frequency; the
// balance tables code the second channel of a coupled pair.
extern const SbrHuffmanTable kSbrEnvelopeTime15, kSbrEnvelopeFreq15;
extern const SbrHuffmanTable kSbrBalanceTime15, kSbrBalanceFreq15;
extern const SbrHuffmanTable kSbrEnvelopeTime30, kSbrEnvelopeFreq30;
extern const SbrHuffmanTable kSbrBalanceTime30, kSbrBalanceFreq30;
// Noise-floor values in time; in frequency they use kSbrEnvelopeFreq30 (and
// kSbrBalanceFreq30 for a balance channel).
extern const SbrHuffmanTable kSbrNoiseTime30, kSbrNoiseBalanceTime30;
