/*
 * Sums FFT bin power over consecutive Hann-windowed blocks, keeping the bins whose frequency falls
 * in the requested range. The sum is not normalised, so results compare directly only between
 * calls with equal block size and span.
 */
#include "support/band_meter.h"

#include <cmath>
#include <complex>
#include <utility>

namespace bandmeter {

namespace {

void transform(std::vector<std::complex<double>> &a) {
    const size_t n = a.size();
    // Bit-reversed order lets the butterflies below work in place; for n = 8, element 1 swaps with
    // element 4.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> t = 1.0;
            for (size_t k = 0; k < len / 2; k++, t *= w) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
        }
    }
}

} // namespace

double BandMeter::energy(const std::vector<float> &x, size_t first, size_t length, double lo,
                         double hi) const {
    const int n = block_;
    double sum = 0.0;
    // A tail shorter than one block is left out.
    for (size_t start = first; start + n <= first + length && start + n <= x.size(); start += n) {
        std::vector<std::complex<double>> a(n);
        for (int i = 0; i < n; i++) a[i] = x[start + i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n));
        transform(a);
        for (int k = 0; k < n / 2; k++) {
            const double f = k * rate_ / n;
            // The half-open test counts a bin on the edge between two adjacent bands once.
            if (f >= lo && f < hi) sum += std::norm(a[k]);
        }
    }
    return sum;
}

} // namespace bandmeter
