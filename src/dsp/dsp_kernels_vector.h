// The vector variants of the kernel table, compiled with Highway for every
// target it supports (dsp_kernels_hwy.cpp). In a build without Highway these
// report no variant.
#pragma once

#include "dsp/dsp_kernels.h"

// Fills *kernels with the best vector variant this processor runs; false
// when there is none.
bool bestVectorDspKernels(DspKernels *kernels);
// Every vector variant compiled in that this processor runs, best first;
// writes at most capacity and returns how many it wrote.
int vectorDspVariants(DspKernels *out, int capacity);
