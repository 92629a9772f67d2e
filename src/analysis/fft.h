// Radix-2 FFT with twiddle and bit-reversal tables cached per size (the
// record is core/fft_tables.h; the transforms are exported in nuboenc.h).
#pragma once

#include "core/fft_tables.h"
#include "nuboenc.h"

// Builds the tables of every size up to 2^kFftMaxLog that are not built yet,
// so that no transform on the record allocates. False when memory runs out
// (the tables built so far stay, for fft_terminate to release).
bool fftBuildTables(FftTables *tables);
