// Cross-correlation of two real signals through the real FFT:
//     r[m] = sum over j of a[j] * b[j + m],   0 <= m < count,
// with both signals zero outside the samples given. The transform length is
// fixed at creation; the buffers are allocated then, so a correlation
// allocates nothing. One correlator serves one thread at a time.
#pragma once

struct CrossCorrelator;

// Null when log2Length is out of the real FFT's range or memory runs out.
CrossCorrelator *crossCorrelatorCreate(int log2Length);
void crossCorrelatorDestroy(CrossCorrelator *correlator);
int crossCorrelatorLength(const CrossCorrelator *correlator);

// Fills r[0 .. count). Needs aLength + count - 1 <= length and
// bLength <= length (no term wraps around the transform); returns false,
// leaving r untouched, otherwise.
bool crossCorrelate(CrossCorrelator *correlator, const double *a, int aLength, const double *b,
                    int bLength, double *r, int count);
