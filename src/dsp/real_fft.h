// Real-input FFT of a power-of-two length n, computed as a complex FFT of
// n/2 points (even samples as real parts, odd samples as imaginary parts)
// followed by the split that separates the two halves, both through the DSP
// kernel table (the passes of dsp/fft_passes.h and its split kernel). The
// tables and the work space are built once at creation; a transform
// allocates nothing. Both transforms use the work space: one transform at
// a time per RealFft.
//
// A spectrum is held as n/2 + 1 bins in two arrays, real and imaginary
// parts; bins 0 and n/2 are real. The inverse is normalised, so a forward
// transform followed by the inverse gives back the input.
#pragma once

struct RealFft;

// Supported lengths: 4 .. 2^16 points.
constexpr int kRealFftMinLog = 2;
constexpr int kRealFftMaxLog = 16;

// Null when log2Length is out of range or memory runs out.
RealFft *realFftCreate(int log2Length);
void realFftDestroy(RealFft *fft);
int realFftLength(const RealFft *fft);

// x: n samples in; re, im: n/2 + 1 bins out.
void realFftForward(RealFft *fft, const double *x, double *re, double *im);

// re, im: n/2 + 1 bins in; x: n samples out. The imaginary parts of bins 0
// and n/2 are ignored.
void realFftInverse(RealFft *fft, const double *re, const double *im, double *x);
