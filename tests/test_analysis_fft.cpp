// FFT: transforms against direct evaluation of the discrete Fourier sums,
// the cached tables, and the size checks.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/fft.h"
#include "support/signals.h"

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

struct Complex {
    std::vector<double> re, im;
};

// X[k] = sum_j x[j] e^{sign * 2 pi i jk/n}, in long double.
Complex directDft(const std::vector<double> &re, const std::vector<double> &im, int sign) {
    const size_t n = re.size();
    Complex out{std::vector<double>(n), std::vector<double>(n)};
    for (size_t k = 0; k < n; k++) {
        long double sr = 0, si = 0;
        for (size_t j = 0; j < n; j++) {
            const long double angle = sign * 2 * kPiL * static_cast<long double>((j * k) % n) / n;
            const long double c = std::cos(angle), s = std::sin(angle);
            sr += re[j] * c - im[j] * s;
            si += re[j] * s + im[j] * c;
        }
        out.re[k] = static_cast<double>(sr);
        out.im[k] = static_cast<double>(si);
    }
    return out;
}

double rms(const std::vector<double> &a, const std::vector<double> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += a[i] * a[i] + b[i] * b[i];
    return std::sqrt(sum / a.size());
}

class FftTest : public ::testing::Test {
protected:
    void SetUp() override { fft_initialize(&tables_); }
    void TearDown() override { fft_terminate(&tables_); }

    bool anyTableBuilt() const {
        for (int i = 0; i <= kFftMaxLog; i++)
            if (tables_.cosTables[i] || tables_.sinTables[i] || tables_.reorderTables[i])
                return true;
        return false;
    }

    FftTables tables_{};
};

TEST_F(FftTest, InitialiseLeavesEverySlotEmpty) {
    ASSERT_NE(tables_.cosTables, nullptr);
    ASSERT_NE(tables_.sinTables, nullptr);
    ASSERT_NE(tables_.reorderTables, nullptr);
    EXPECT_FALSE(anyTableBuilt());
}

TEST_F(FftTest, TerminateClearsTheRecordAndAllowsReinitialising) {
    std::vector<double> re(512, 1.0), im(512, 0.0);
    fft(&tables_, re.data(), im.data(), 9);
    fft_terminate(&tables_);
    EXPECT_EQ(tables_.cosTables, nullptr);
    EXPECT_EQ(tables_.sinTables, nullptr);
    EXPECT_EQ(tables_.reorderTables, nullptr);
    fft_initialize(&tables_);
    EXPECT_FALSE(anyTableBuilt());
}

// Forward transform of every cacheable size against the direct sum.
TEST_F(FftTest, ForwardMatchesDirectSumForEverySize) {
    testsig::Noise noise(7);
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; i++) {
            re[i] = 1000.0 * noise.next();
            im[i] = 1000.0 * noise.next();
        }
        const Complex expected = directDft(re, im, -1);
        fft(&tables_, re.data(), im.data(), logm);
        const double scale = rms(expected.re, expected.im);
        for (int k = 0; k < n; k++) {
            // Single-precision twiddles bound the accuracy.
            EXPECT_NEAR(re[k], expected.re[k], 2e-6 * scale) << "bin " << k;
            EXPECT_NEAR(im[k], expected.im[k], 2e-6 * scale) << "bin " << k;
        }
    }
}

TEST_F(FftTest, TablesHoldRoundedTwiddlesAndBitReversal) {
    for (int logm : {6, 8, 9}) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> re(n, 0.0), im(n, 0.0);
        fft(&tables_, re.data(), im.data(), logm);
        ASSERT_NE(tables_.cosTables[logm], nullptr);
        ASSERT_NE(tables_.sinTables[logm], nullptr);
        ASSERT_NE(tables_.reorderTables[logm], nullptr);
        for (int i = 0; i < n / 2; i++) {
            const double angle = 2.0 * M_PI * i / n;
            EXPECT_EQ(tables_.cosTables[logm][i], static_cast<float>(std::cos(angle)));
            EXPECT_EQ(tables_.sinTables[logm][i], -static_cast<float>(std::sin(angle)));
        }
        for (int i = 0; i < n; i++) {
            int reversed = 0;
            for (int bit = 0; bit < logm; bit++) reversed = (reversed << 1) | ((i >> bit) & 1);
            EXPECT_EQ(tables_.reorderTables[logm][i], reversed);
        }
    }
    // Only the sizes used were built.
    EXPECT_EQ(tables_.cosTables[7], nullptr);
    EXPECT_EQ(tables_.reorderTables[7], nullptr);
}

TEST_F(FftTest, SecondCallBuildsNothingAndRepeatsTheResult) {
    testsig::Noise noise(3);
    std::vector<double> re(512), im(512);
    for (int i = 0; i < 512; i++) {
        re[i] = noise.next();
        im[i] = noise.next();
    }
    std::vector<double> re2 = re, im2 = im;
    fft(&tables_, re.data(), im.data(), 9);
    const float *cosTable = tables_.cosTables[9];
    const float *sinTable = tables_.sinTables[9];
    const uint16_t *reorder = tables_.reorderTables[9];
    fft(&tables_, re2.data(), im2.data(), 9);
    EXPECT_EQ(tables_.cosTables[9], cosTable);
    EXPECT_EQ(tables_.sinTables[9], sinTable);
    EXPECT_EQ(tables_.reorderTables[9], reorder);
    EXPECT_EQ(re, re2);
    EXPECT_EQ(im, im2);
}

TEST_F(FftTest, TwoPointTransform) {
    double re[2] = {3.5, -1.25}, im[2] = {0.5, 2.0};
    fft(&tables_, re, im, 1);
    EXPECT_EQ(re[0], 2.25);
    EXPECT_EQ(re[1], 4.75);
    EXPECT_EQ(im[0], 2.5);
    EXPECT_EQ(im[1], -1.5);
    EXPECT_EQ(tables_.cosTables[1][0], 1.0f);
    EXPECT_EQ(tables_.sinTables[1][0], 0.0f);
    EXPECT_TRUE(std::signbit(tables_.sinTables[1][0]));
    EXPECT_EQ(tables_.reorderTables[1][0], 0);
    EXPECT_EQ(tables_.reorderTables[1][1], 1);
}

TEST_F(FftTest, NonPositiveSizesTouchNothing) {
    for (int logm : {0, -1, -5}) {
        double re[2] = {1.5, 2.5}, im[2] = {-3.0, 4.0};
        fft(&tables_, re, im, logm);
        ffti(&tables_, re, im, logm);
        rfft(&tables_, re, logm);
        EXPECT_EQ(re[0], 1.5);
        EXPECT_EQ(re[1], 2.5);
        EXPECT_EQ(im[0], -3.0);
        EXPECT_EQ(im[1], 4.0);
    }
    EXPECT_FALSE(anyTableBuilt());
}

TEST_F(FftTest, InverseMatchesScaledDirectSum) {
    testsig::Noise noise(11);
    for (int logm : {1, 2, 3, 6, 9}) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; i++) {
            re[i] = 50.0 * noise.next();
            im[i] = 50.0 * noise.next();
        }
        Complex expected = directDft(re, im, +1);
        ffti(&tables_, re.data(), im.data(), logm);
        for (int k = 0; k < n; k++) {
            expected.re[k] /= n;
            expected.im[k] /= n;
        }
        const double scale = rms(expected.re, expected.im);
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(re[k], expected.re[k], 2e-6 * scale);
            EXPECT_NEAR(im[k], expected.im[k], 2e-6 * scale);
        }
    }
}

TEST_F(FftTest, InverseAfterForwardRestoresInput) {
    testsig::Noise noise(5);
    for (int logm : {1, 4, 6, 8, 9}) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> re(n), im(n);
        for (int i = 0; i < n; i++) {
            re[i] = 30000.0 * noise.next();
            im[i] = 30000.0 * noise.next();
        }
        const std::vector<double> re0 = re, im0 = im;
        fft(&tables_, re.data(), im.data(), logm);
        ffti(&tables_, re.data(), im.data(), logm);
        for (int i = 0; i < n; i++) {
            EXPECT_NEAR(re[i], re0[i], 30000.0 * 1e-6);
            EXPECT_NEAR(im[i], im0[i], 30000.0 * 1e-6);
        }
    }
}

// Packed real transform: real parts of bins 0..n/2-1, then their imaginary parts.
TEST_F(FftTest, RealTransformMatchesDirectSumInPackedLayout) {
    testsig::Noise noise(13);
    for (int logm : {1, 2, 3, 6, 8}) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> x(n);
        for (int i = 0; i < n; i++) x[i] = 20000.0 * noise.next();
        const Complex expected = directDft(x, std::vector<double>(n, 0.0), -1);
        rfft(&tables_, x.data(), logm);
        const double scale = rms(expected.re, expected.im);
        for (int k = 0; k < n / 2; k++) {
            EXPECT_NEAR(x[k], expected.re[k], 2e-6 * scale) << "re " << k;
            EXPECT_NEAR(x[n / 2 + k], expected.im[k], 2e-6 * scale) << "im " << k;
        }
    }
}

TEST_F(FftTest, RealTransformOfOnes) {
    std::vector<double> x(256, 1.0);
    rfft(&tables_, x.data(), 8);
    EXPECT_DOUBLE_EQ(x[0], 256.0);
    for (int i = 1; i < 256; i++) EXPECT_NEAR(x[i], 0.0, 1e-9) << i;
}

using FftDeathTest = FftTest;

TEST_F(FftDeathTest, OversizedTransformsEndTheProcess) {
    std::vector<double> re(2048, 0.0), im(2048, 0.0);
    EXPECT_EXIT(fft(&tables_, re.data(), im.data(), 10), ::testing::ExitedWithCode(1),
                "^fft size too big\n$");
    EXPECT_EXIT(ffti(&tables_, re.data(), im.data(), 10), ::testing::ExitedWithCode(1),
                "^fft size too big\n$");
    EXPECT_EXIT(rfft(&tables_, re.data(), 9), ::testing::ExitedWithCode(1),
                "^rfft size too big\n$");
}

} // namespace
