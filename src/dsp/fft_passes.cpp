// The pass sequence of the complex FFT and the layout of its twiddles.
#include "dsp/fft_passes.h"

#include <cmath>

#include "dsp/dsp_kernels.h"

namespace {

constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;

} // namespace

int fftFirstRadix4Span(int logm) { return (logm & 1) != 0 ? 2 : 1; }

int fftBitReverse(int i, int logm) {
    int reversed = 0;
    // Takes bits from the lowest up and pushes each in at the bottom, so the first ends highest: i
    // = 3 with logm = 4 goes 1, 3, 6, 12.
    for (int bit = 0; bit < logm; bit++) reversed = (reversed << 1) | ((i >> bit) & 1);
    return reversed;
}

size_t fftPassTwiddleCount(int logm) {
    const int n = 1 << logm;
    size_t count = 0;
    // The same loop as in fftWritePassTwiddles and fftRunPasses; the three must change together.
    // For logm = 5 the passes are m = 2 and 8, giving 12 + 48 = 60 doubles.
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
                // Reduced to a turn before the sine, so the angle stays exact.
                const int step = (power * j) % (4 * m);
                const long double angle = kTwoPiL * step / (4 * m);
                out[j] = static_cast<double>(std::cos(angle));
                // Negated because w turns clockwise; fftWriteCosSin keeps its sines positive, and
                // realSplit applies the sign itself.
                out[m + j] = -static_cast<double>(std::sin(angle));
            }
            // Each power takes m cosines and m sines, so a pass fills 6 * m doubles.
            out += 2 * m;
        }
    }
    return out;
}

double *fftWriteCosSin(double *out, int count, long double offset, int n) {
    for (int k = 0; k < count; k++) {
        const long double angle = kTwoPiL * (k + offset) / n;
        out[k] = static_cast<double>(std::cos(angle));
        out[count + k] = static_cast<double>(std::sin(angle));
    }
    return out + 2 * count;
}

void fftRunPasses(const DspKernels &kernels, double *re, double *im, int logm,
                  const double *twiddles) {
    const int n = 1 << logm;
    // Must come first for odd logm: it builds the 2-point blocks that the m = 2 pass combines.
    if ((logm & 1) != 0) kernels.fftRadix2Pass(re, im, n);
    for (int m = fftFirstRadix4Span(logm); 4 * m <= n; m *= 4) {
        kernels.fftRadix4Pass(re, im, n, m, m >= 2 ? twiddles : nullptr);
        // Steps past this pass's tables; the m = 1 pass has none stored, so the pointer stays.
        if (m >= 2) twiddles += 6 * m;
    }
}
