// The shared pass sequence of the complex FFT: for every size up to the
// 2048 points of the LTP correlation's transforms, in every variant of the
// kernel table, against the discrete Fourier sums in long double, with every
// variant giving the portable one's bits; and the twiddle layout's size.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "dsp/dsp_kernels.h"
#include "dsp/fft_passes.h"
#include "support/signals.h"

namespace {

constexpr long double kTwoPiL = 6.283185307179586476925286766559005768L;
constexpr int kMaxLog = 11;

struct Points {
    std::vector<double> re, im;
};

// Z[k] = sum_j z[j] e^{-2 pi i jk/n}.
void directDft(const Points &z, std::vector<long double> &re, std::vector<long double> &im) {
    const size_t n = z.re.size();
    std::vector<long double> c(n), s(n);
    for (size_t i = 0; i < n; i++) {
        c[i] = std::cos(kTwoPiL * i / n);
        s[i] = std::sin(kTwoPiL * i / n);
    }
    re.assign(n, 0.0L);
    im.assign(n, 0.0L);
    for (size_t k = 0; k < n; k++)
        for (size_t j = 0; j < n; j++) {
            const size_t turn = (j * k) % n;
            re[k] += z.re[j] * c[turn] + z.im[j] * s[turn];
            im[k] += z.im[j] * c[turn] - z.re[j] * s[turn];
        }
}

// The passes of one variant on z, put in bit-reversed order first.
Points transformed(const DspKernels &kernels, const Points &z, int logm,
                   const std::vector<double> &twiddles) {
    const int n = 1 << logm;
    Points out{std::vector<double>(n), std::vector<double>(n)};
    for (int i = 0; i < n; i++) {
        out.re[fftBitReverse(i, logm)] = z.re[i];
        out.im[fftBitReverse(i, logm)] = z.im[i];
    }
    fftRunPasses(kernels, out.re.data(), out.im.data(), logm, twiddles.data());
    return out;
}

bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(FftPasses, EveryVariantGivesTheFourierSumsWithThePortableBits) {
    DspKernels all[16];
    const int variants = dspAvailableVariants(all, 16);
    ASSERT_GE(variants, 1);
    testsig::Noise noise(61);
    for (int logm = 1; logm <= kMaxLog; logm++) {
        SCOPED_TRACE(::testing::Message() << "logm " << logm);
        const int n = 1 << logm;
        std::vector<double> twiddles(fftPassTwiddleCount(logm) + 1, 5.0);
        const double *end = fftWritePassTwiddles(twiddles.data(), logm);
        ASSERT_EQ(end, twiddles.data() + fftPassTwiddleCount(logm));
        ASSERT_EQ(twiddles.back(), 5.0); // nothing written past the count

        Points z{std::vector<double>(n), std::vector<double>(n)};
        double sumSquares = 0.0;
        for (int i = 0; i < n; i++) {
            z.re[i] = 1000.0 * noise.next();
            z.im[i] = 1000.0 * noise.next();
            sumSquares += z.re[i] * z.re[i] + z.im[i] * z.im[i];
        }
        std::vector<long double> wantRe, wantIm;
        directDft(z, wantRe, wantIm);
        // Rounding grows with the passes; the spectrum's norm is sqrt(n) |z|.
        const double tolerance = 1e-15 * 4 * logm * std::sqrt(n * sumSquares);
        const Points portable = transformed(all[0], z, logm, twiddles);
        for (int k = 0; k < n; k++) {
            ASSERT_NEAR(portable.re[k], static_cast<double>(wantRe[k]), tolerance) << k;
            ASSERT_NEAR(portable.im[k], static_cast<double>(wantIm[k]), tolerance) << k;
        }
        for (int v = 1; v < variants; v++) {
            SCOPED_TRACE(all[v].name);
            const Points got = transformed(all[v], z, logm, twiddles);
            EXPECT_TRUE(sameBits(got.re, portable.re));
            EXPECT_TRUE(sameBits(got.im, portable.im));
        }
    }
}

TEST(FftPasses, BitReversalAndFirstSpan) {
    EXPECT_EQ(fftBitReverse(1, 11), 1024);
    EXPECT_EQ(fftBitReverse(6, 4), 6);
    EXPECT_EQ(fftBitReverse(0b0011, 4), 0b1100);
    EXPECT_EQ(fftFirstRadix4Span(11), 2);
    EXPECT_EQ(fftFirstRadix4Span(10), 1);
    // 2048 points: passes of m = 2, 8, 32, 128 and 512 take 6 m doubles each.
    EXPECT_EQ(fftPassTwiddleCount(11), 6u * (2 + 8 + 32 + 128 + 512));
    EXPECT_EQ(fftPassTwiddleCount(2), 0u);
}

} // namespace
