// The portable variant of the kernel table (dsp_kernels_portable.cpp).
#pragma once

#include "dsp/dsp_kernels.h"

DspKernels portableDspKernels();
