// Complex and real FFTs: bit reversal, then the passes of dsp/fft_passes.h
// (one radix-2 pass for odd powers of two, then radix-4 passes, through the
// DSP kernel table), on tables built once by fft_initialize
// (core/fft_tables.h). The transforms are exported in nuboenc.h.
#pragma once

#include "core/fft_tables.h"
#include "dsp/fft_passes.h"
#include "nuboenc.h"

// Builds every table of the record if it has none yet (fft_initialize does
// this), so that no transform allocates. False when memory runs out; the
// record is then empty, and transforms on it leave their arrays as they are.
bool fftBuildTables(FftTables *tables);
// True when the record holds its tables (fft_initialize found the memory).
bool fftHasTables(const FftTables *tables);
