// Complex FFT (decimation in time: bit reversal, an optional radix-2 pass,
// then radix-4 passes through the DSP kernel table), its inverse, and the
// real FFT of n points as a complex FFT of n/2 points and a split. Every
// table comes from fft_initialize (fft_tables.cpp); nothing here allocates.
#include "analysis/fft.h"

#include <cstdio>
#include <cstdlib>

#include "dsp/dsp_kernels.h"

namespace {

[[noreturn]] void failSize(const char *message) {
    std::fputs(message, stderr);
    std::exit(1);
}

void reorder(const FftTables *tables, double *re, double *im, int logm) {
    const uint16_t *list = fftSwapList(tables, logm);
    const int count = list[0];
    const uint16_t *pairs = list + 1;
    for (int p = 0; p < count; p++) {
        const int i = pairs[2 * p], r = pairs[2 * p + 1];
        const double tr = re[i], ti = im[i];
        re[i] = re[r];
        im[i] = im[r];
        re[r] = tr;
        im[r] = ti;
    }
}

// Forward transform of a size whose tables are built (1 <= logm <= max).
void transform(const FftTables *tables, double *re, double *im, int logm) {
    reorder(tables, re, im, logm);
    fftRunPasses(dspKernels(), re, im, logm, fftPassTwiddles(tables, logm));
}

} // namespace

extern "C" void fft(FftTables *tables, double *re, double *im, int logm) {
    if (logm > kFftMaxLog) failSize("fft size too big\n");
    if (logm <= 0) return;
    // A record without tables (memory ran out) leaves the arrays as they are.
    if (!fftHasTables(tables)) return;
    transform(tables, re, im, logm);
}

extern "C" void rfft(FftTables *tables, double *x, int logm) {
    if (logm > kRfftMaxLog) failSize("rfft size too big\n");
    const double *twiddles = fftRealTwiddles(tables, logm);
    if (logm <= 0 || twiddles == nullptr) return;

    const int n = 1 << logm;
    const int half = n / 2;
    double zr[1 << (kRfftMaxLog - 1)];
    double zi[1 << (kRfftMaxLog - 1)];
    for (int k = 0; k < half; k++) {
        zr[k] = x[2 * k];
        zi[k] = x[2 * k + 1];
    }
    if (logm > 1) transform(tables, zr, zi, logm - 1);
    // Line 0 is real: the sum of the even and the odd points.
    x[0] = zr[0] + zi[0];
    x[half] = 0.0;
    if (n >= 4) dspKernels().fftRealSplit(zr, zi, twiddles, x, n);
}

extern "C" void ffti(FftTables *tables, double *re, double *im, int logm) {
    if (logm > kFftMaxLog) failSize("fft size too big\n");
    if (logm <= 0 || !fftHasTables(tables)) return;
    // Exchanging real and imaginary parts around a forward transform gives
    // the inverse; the results land in the exchanged arrays, so no copy.
    transform(tables, im, re, logm);
    const int n = 1 << logm;
    const double scale = 1.0 / n;
    for (int i = 0; i < n; i++) {
        re[i] *= scale;
        im[i] *= scale;
    }
}
