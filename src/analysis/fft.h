// Complex and real FFTs: bit reversal, then radix-4 passes (after one
// radix-2 pass for odd powers of two) run through the DSP kernel table, on
// tables built once by fft_initialize (core/fft_tables.h). The transforms
// are exported in nuboenc.h.
#pragma once

#include "core/fft_tables.h"
#include "nuboenc.h"

// Builds every table of the record if it has none yet (fft_initialize does
// this), so that no transform allocates. False when memory runs out; the
// record is then empty, and transforms on it leave their arrays as they are.
bool fftBuildTables(FftTables *tables);
// True when the record holds its tables (fft_initialize found the memory).
bool fftHasTables(const FftTables *tables);

// Span m of the first radix-4 pass of a 2^logm-point FFT: 1, or 2 after the
// radix-2 pass of an odd power of two.
int fftFirstRadix4Span(int logm);
// i with its logm low bits in reverse order.
int fftBitReverse(int i, int logm);
