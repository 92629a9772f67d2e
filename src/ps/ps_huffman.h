// Codes of the parametric stereo values: intensity differences (coarse and
// fine grids) and coherences, each as differences along frequency (from the
// band below, the first from zero) or along time (from the envelope before).
#pragma once

#include "coding/envelope_codebook.h"

extern const SbrHuffmanTable kPsIidFreqCoarse, kPsIidTimeCoarse;
extern const SbrHuffmanTable kPsIidFreqFine, kPsIidTimeFine;
extern const SbrHuffmanTable kPsIccFreq, kPsIccTime;
