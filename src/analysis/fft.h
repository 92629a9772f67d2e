// Radix-2 FFT with twiddle and bit-reversal tables cached per size (the
// record is core/fft_tables.h; the transforms are exported in nuboenc.h).
#pragma once

#include "core/fft_tables.h"
#include "nuboenc.h"
