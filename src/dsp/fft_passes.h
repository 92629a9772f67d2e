// The complex FFT's pass sequence, shared by every transform of the encoder
// (the analysis FFTs and the real FFT of the LTP correlation): for 2^logm
// points in bit-reversed order, one radix-2 pass when logm is odd, then
// radix-4 passes of span m = 1 (or 2), 4 m, 16 m, ..., all through the DSP
// kernel table. The twiddles of the passes are laid out here once, so that
// every caller builds its tables the way the kernels read them.
#pragma once

#include <cstddef>

struct DspKernels;

// Span m of the first radix-4 pass of a 2^logm-point FFT: 1, or 2 after the
// radix-2 pass of an odd power of two.
int fftFirstRadix4Span(int logm);
// i with its logm low bits in reverse order.
int fftBitReverse(int i, int logm);

// Doubles of the twiddles of the passes of a 2^logm-point FFT.
size_t fftPassTwiddleCount(int logm);
// Writes those twiddles (w^j, w^2j, w^3j with w = exp(-2 pi i / 4m) for
// every pass with m >= 2, see fftRadix4Pass in dsp_kernels.h), each the
// double nearest the value; returns the end of what it wrote.
double *fftWritePassTwiddles(double *out, int logm);
// cos(2 pi (k + offsetNum / offsetDen) / n) for k < count, then the sines,
// each the double nearest the value; returns the end of what it wrote.
double *fftWriteCosSin(double *out, int count, int offsetNum, int offsetDen, int n);

// Forward transform in place of 2^logm points (logm >= 1) already in
// bit-reversed order, on the twiddles fftWritePassTwiddles wrote.
void fftRunPasses(const DspKernels &kernels, double *re, double *im, int logm,
                  const double *twiddles);
