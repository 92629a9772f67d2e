// Real FFT: the forward transform against the discrete Fourier sums in long
// double, the inverse against the inverse sums, the round trip, and the
// sizes it accepts.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/real_fft.h"
#include "support/signals.h"

namespace {

// Slow sums in long double serve as the reference for a fast real-input transform, so a mistake in
// the fast path cannot hide in the expected values. Each table entry pairs a length with a signal
// generator; the signal goes forward, its n/2 + 1 bins are compared, and the same computed bins
// then feed both inverses. A transform object is created for one length and destroyed by the test
// that made it. Further tests cover bins whose imaginary part has no meaning and lengths outside
// the accepted range.
constexpr long double kPiL = 3.141592653589793238462643383279502884L;

struct Spectrum {
    std::vector<long double> re, im;
};

// X[k] = sum_j x[j] e^{-2 pi i jk/n}, k <= n/2.
Spectrum directDft(const std::vector<double> &x) {
    const size_t n = x.size();
    // One turn of cosines and sines is enough, because the angle repeats after n steps: with n =
    // 16, j = 5 and k = 7, the product 35 reduces to entry 3. Reducing the integer keeps the angle
    // exact.
    std::vector<long double> c(n), s(n);
    for (size_t i = 0; i < n; i++) {
        c[i] = std::cos(2 * kPiL * i / n);
        s[i] = std::sin(2 * kPiL * i / n);
    }
    Spectrum out{std::vector<long double>(n / 2 + 1), std::vector<long double>(n / 2 + 1)};
    for (size_t k = 0; k <= n / 2; k++)
        for (size_t j = 0; j < n; j++) {
            out.re[k] += x[j] * c[(j * k) % n];
            out.im[k] -= x[j] * s[(j * k) % n];
        }
    return out;
}

// x[j] = (1/n) sum over all k of X[k] e^{2 pi i jk/n}, the upper half given
// by symmetry; the imaginary parts of bins 0 and n/2 count as zero.
std::vector<long double> directInverse(const std::vector<double> &re,
                                       const std::vector<double> &im) {
    // The bin count fixes the length: 9 bins give 2 * (9 - 1) = 16 samples.
    const size_t n = 2 * (re.size() - 1);
    std::vector<long double> c(n), s(n), x(n);
    for (size_t i = 0; i < n; i++) {
        c[i] = std::cos(2 * kPiL * i / n);
        s[i] = std::sin(2 * kPiL * i / n);
    }
    for (size_t j = 0; j < n; j++) {
        long double sum = re[0] + re[n / 2] * ((j % 2) ? -1.0L : 1.0L);
        // Bins k and n - k are conjugates for a real signal, so their two terms add up to twice
        // the real part of one.
        for (size_t k = 1; k < n / 2; k++)
            sum += 2 * (re[k] * c[(j * k) % n] - im[k] * s[(j * k) % n]);
        x[j] = sum / n;
    }
    return x;
}

// No bin can exceed the sum of the magnitudes, which makes it the natural scale for the forward
// tolerance.
double absoluteSum(const std::vector<double> &x) {
    double sum = 0;
    for (double v : x) sum += std::fabs(v);
    return sum;
}

struct Case {
    const char *name;
    int log2Length;
    std::vector<double> (*signal)(int n);
};

std::vector<double> noiseOf(int n) {
    return testsig::noise(n, 1000.0, 17u + n);
}
std::vector<double> impulseOf(int n) {
    std::vector<double> x(n, 0.0);
    // Away from sample 0 the impulse gives bins of magnitude one with a turning phase, so both
    // parts are exercised.
    x[n > 4 ? 3 : 1] = 1.0;
    return x;
}
std::vector<double> nyquistOf(int n) {
    std::vector<double> x(n);
    for (int i = 0; i < n; i++) x[i] = (i % 2 ? -1.0 : 1.0) + 0.25; // bins 0 and n/2 only
    return x;
}
std::vector<double> toneOf(int n) {
    return testsig::sine(n, 5.0 * 44100.0 / n, 44100.0, 30000.0, 0.3); // bin 5
}

const Case kCases[] = {
    {"noise4", 2, noiseOf},      {"noise8", 3, noiseOf},     {"noise64", 6, noiseOf},
    {"noise512", 9, noiseOf},    {"noise4096", 12, noiseOf}, {"impulse16", 4, impulseOf},
    {"nyquist32", 5, nyquistOf}, {"tone2048", 11, toneOf},   {"tone256", 8, toneOf},
};

TEST(RealFft, ForwardMatchesTheFourierSumsAndInverseGivesTheSignalBack) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        RealFft *fft = realFftCreate(c.log2Length);
        ASSERT_NE(fft, nullptr);
        const int n = 1 << c.log2Length;
        ASSERT_EQ(realFftLength(fft), n);
        const std::vector<double> x = c.signal(n);
        // The fill value 7 exposes a bin that the transform leaves unwritten.
        std::vector<double> re(n / 2 + 1, 7.0), im(n / 2 + 1, 7.0);
        realFftForward(fft, x.data(), re.data(), im.data());

        const Spectrum expected = directDft(x);
        // For impulse16 the sum is 1 and the log 4, giving 3.2e-14.
        const double tolerance = 1e-15 * 8 * c.log2Length * absoluteSum(x);
        for (int k = 0; k <= n / 2; k++) {
            ASSERT_NEAR(re[k], static_cast<double>(expected.re[k]), tolerance) << k;
            ASSERT_NEAR(im[k], static_cast<double>(expected.im[k]), tolerance) << k;
        }
        EXPECT_EQ(im[0], 0.0);
        EXPECT_EQ(im[n / 2], 0.0);

        // The inverse, against its own sums on the spectrum just computed.
        const std::vector<long double> back = directInverse(re, im);
        std::vector<double> y(n, 7.0);
        realFftInverse(fft, re.data(), im.data(), y.data());
        for (int j = 0; j < n; j++) {
            // The inverse divides by n, so its allowance shrinks likewise: 3.2e-14 / 16 * 4 =
            // 8e-15 for impulse16.
            ASSERT_NEAR(y[j], static_cast<double>(back[j]), tolerance / n * 4) << j;
            ASSERT_NEAR(y[j], x[j], tolerance / n * 4) << j;
        }
        realFftDestroy(fft);
    }
}

TEST(RealFft, InverseIgnoresTheImaginaryPartsOfTheRealBins) {
    RealFft *fft = realFftCreate(4);
    ASSERT_NE(fft, nullptr);
    std::vector<double> re(9, 0.0), im(9, 0.0), x(16), y(16);
    re[0] = 3.0;
    re[8] = -1.0;
    re[2] = 0.5;
    im[2] = -0.25;
    std::vector<double> re2 = re, im2 = im;
    // Bins 0 and 8 are the two real ones of a 16-point transform; the outputs must agree exactly,
    // not within a tolerance.
    im2[0] = 123.0;
    im2[8] = -45.0;
    realFftInverse(fft, re.data(), im.data(), x.data());
    realFftInverse(fft, re2.data(), im2.data(), y.data());
    EXPECT_EQ(x, y);
    realFftDestroy(fft);
}

TEST(RealFft, RefusesLengthsOutOfRange) {
    EXPECT_EQ(realFftCreate(kRealFftMinLog - 1), nullptr);
    EXPECT_EQ(realFftCreate(kRealFftMaxLog + 1), nullptr);
    EXPECT_EQ(realFftCreate(-3), nullptr);
    realFftDestroy(nullptr); // allowed, like free
}

} // namespace
