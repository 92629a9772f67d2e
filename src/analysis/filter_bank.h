// MDCT filter bank with sine and Kaiser-Bessel-derived windows, its inverse,
// and band limiting of spectra.
#pragma once

#include "analysis/fft.h"
#include "nuboenc.h"

// Forward MDCT of N = 2048 or 256 points, in place (see filter_bank.cpp).
void mdct(FftTables *tables, double *z, int N);
// Inverse MDCT of N = 2048 or 256 points, in place: reads N/2 lines, writes N
// samples at 4/N of the input scale.
void imdct(FftTables *tables, double *z, int N);
// Rising half of a Kaiser-Bessel-derived window of length N (2 .. 2048) into
// table[N/2].
void kbdWindow(double *table, int N, double alpha);
// Rising half of the sine window of length N into table[N/2]:
// sin(pi*(i + 1/2)/N).
void sineWindow(double *table, int N);
