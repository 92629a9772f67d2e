// The pass sequence of the complex FFT and the layout of its twiddles.
#include "dsp/fft_passes.h"

#include "core/portable_math.h"
#include "dsp/dsp_kernels.h"

// An odd logm leaves one factor of two beside the powers of four, which the radix-2 pass takes: 32
// points run spans 2 and 8, 16 points spans 1 and 4.
int fftFirstRadix4Span(int logm) {
    return (logm & 1) != 0 ? 2 : 1;
}

int fftBitReverse(int i, int logm) {
    int reversed = 0;
    // Bits leave i lowest first and enter from the right, so 3 over 4 bits (0011) gives 12 (1100).
    for (int bit = 0; bit < logm; bit++) reversed = (reversed << 1) | ((i >> bit) & 1);
    return reversed;
}

// Must skip the same passes as fftWritePassTwiddles, since callers size its buffer from this; logm
// = 5 gives 12 + 48 = 60, logm = 1 or 2 gives 0.
size_t fftPassTwiddleCount(int logm) {
    const int n = 1 << logm;
    size_t count = 0;
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4)
        if (m >= 2) count += 6 * static_cast<size_t>(m);
    return count;
}

double *fftWritePassTwiddles(double *out, int logm) {
    const int n = 1 << logm;
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4) {
        if (m < 2) continue;
        for (int power = 1; power <= 3; power++) {
            for (int j = 0; j < m; j++) {
                // The angle as a fraction of a turn, exact.
                double s, c;
                sinCosTurns(power * j, 4 * m, &s, &c);
                out[j] = c;
                // Negated for the forward transform's exp(-i angle).
                out[m + j] = -s;
            }
            out += 2 * m;
        }
    }
    return out;
}

double *fftWriteCosSin(double *out, int count, int offsetNum, int offsetDen, int n) {
    // 2 pi (k + num/den) / n = 2 pi (k den + num) / (n den).
    for (int k = 0; k < count; k++)
        sinCosTurns(static_cast<int64_t>(k) * offsetDen + offsetNum,
                    static_cast<int64_t>(n) * offsetDen, &out[count + k], &out[k]);
    return out + 2 * count;
}

void fftRunPasses(const DspKernels &kernels, double *re, double *im, int logm,
                  const double *twiddles) {
    const int n = 1 << logm;
    if ((logm & 1) != 0) kernels.fftRadix2Pass(re, im, n);
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4) {
        kernels.fftRadix4Pass(re, im, n, m, m >= 2 ? twiddles : nullptr);
        // Steps over this pass's three cosine and sine block pairs, keeping in step with the
        // writer's order.
        if (m >= 2) twiddles += 6 * m;
    }
}
