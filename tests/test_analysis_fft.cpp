// FFT: transforms against direct evaluation of the discrete Fourier sums,
// the tables built at set-up, and the size checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/fft.h"
#include "analysis/filter_bank.h"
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
            // Reducing j * k modulo n keeps the angle within one turn, so it stays accurate: for n
            // = 512 and j = k = 511 the product 261121 becomes 1.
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

// Adds the squares of both parts and divides by the number of bins, so the result is the RMS of
// the complex magnitude. b needs at least as many entries as a.
double rms(const std::vector<double> &a, const std::vector<double> &b) {
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += a[i] * a[i] + b[i] * b[i];
    return std::sqrt(sum / a.size());
}

// Every transform output is held to this fraction of its RMS against the
// long double sums: double-precision twiddles and a handful of passes leave
// errors near 1e-15, while a wrong twiddle or index shows at 1e-3 or more.
constexpr double kRelativeTolerance = 1e-12;

class FftTest : public ::testing::Test {
protected:
    void SetUp() override { fft_initialize(&tables_); }
    void TearDown() override { fft_terminate(&tables_); }

    bool anyTablePresent() const {
        return tables_.passTwiddles || tables_.cosSinTables || tables_.swapLists;
    }

    FftTables tables_{};
};

// Every size's tables exist as soon as the record is initialised, so no
// transform builds any.
TEST_F(FftTest, InitialiseBuildsTheTablesOfEverySize) {
    ASSERT_TRUE(fftHasTables(&tables_));
    ASSERT_NE(tables_.passTwiddles, nullptr);
    ASSERT_NE(tables_.cosSinTables, nullptr);
    ASSERT_NE(tables_.swapLists, nullptr);
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        SCOPED_TRACE(logm);
        EXPECT_NE(fftPassTwiddles(&tables_, logm), nullptr);
        EXPECT_NE(fftSwapList(&tables_, logm), nullptr);
        EXPECT_NE(fftMdctTwiddles(&tables_, logm), nullptr);
        EXPECT_EQ(fftRealTwiddles(&tables_, logm) != nullptr, logm <= kRfftMaxLog);
    }
    // Building again keeps the tables there are.
    const double *const *slots = tables_.passTwiddles;
    EXPECT_TRUE(fftBuildTables(&tables_));
    EXPECT_EQ(tables_.passTwiddles, slots);
}

TEST_F(FftTest, TerminateClearsTheRecordAndAllowsReinitialising) {
    std::vector<double> re(512, 1.0), im(512, 0.0);
    fft(&tables_, re.data(), im.data(), 9);
    fft_terminate(&tables_);
    EXPECT_FALSE(anyTablePresent());
    EXPECT_FALSE(fftHasTables(&tables_));
    fft_initialize(&tables_);
    EXPECT_NE(fftPassTwiddles(&tables_, 9), nullptr);
    std::vector<double> re2(512, 1.0), im2(512, 0.0);
    fft(&tables_, re2.data(), im2.data(), 9);
    EXPECT_EQ(re, re2);
}

// A record whose tables could not be built leaves every array as it was.
TEST(FftWithoutTables, TransformsLeaveTheirArrays) {
    FftTables empty{};
    for (int logm : {1, 6, 9}) {
        const int n = 1 << logm;
        std::vector<double> re(n, 2.5), im(n, -1.0);
        fft(&empty, re.data(), im.data(), logm);
        ffti(&empty, re.data(), im.data(), logm);
        // rfft stops at a smaller size than fft and ends the process beyond it, so the largest
        // size must not reach it.
        if (logm <= kRfftMaxLog) rfft(&empty, re.data(), logm);
        EXPECT_EQ(re, std::vector<double>(n, 2.5));
        EXPECT_EQ(im, std::vector<double>(n, -1.0));
    }
}

// Forward transform of every size against the direct sum.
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
        // Errors are measured against the whole spectrum, since a bin near zero still picks up
        // rounding from the large ones.
        const double scale = rms(expected.re, expected.im);
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(re[k], expected.re[k], kRelativeTolerance * scale) << "bin " << k;
            EXPECT_NEAR(im[k], expected.im[k], kRelativeTolerance * scale) << "bin " << k;
        }
    }
}

// The tables hold what the transforms read: the twiddles of each radix-4
// pass, the exchanges of the bit reversal, and the real and MDCT rotations.
TEST_F(FftTest, TablesHoldTwiddlesAndBitReversal) {
    const long double twoPi = 2 * kPiL;
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        const double *tw = fftPassTwiddles(&tables_, logm);
        for (int m = (logm & 1) ? 2 : 1; 4 * m <= n; m *= 4) {
            if (m == 1) continue;
            for (int power = 1; power <= 3; power++, tw += 2 * m)
                for (int j = 0; j < m; j++) {
                    const long double angle = twoPi * power * j / (4 * m);
                    EXPECT_NEAR(tw[j], std::cos(angle), 2e-16) << m << " " << power << " " << j;
                    EXPECT_NEAR(tw[m + j], -std::sin(angle), 2e-16) << m << " " << power;
                }
        }
        // Exchanging the listed pairs is the bit-reversal permutation.
        std::vector<int> order(n);
        for (int i = 0; i < n; i++) order[i] = i;
        const uint16_t *swaps = fftSwapList(&tables_, logm);
        for (int p = 0; p < swaps[0]; p++) {
            const int i = swaps[1 + 2 * p], r = swaps[2 + 2 * p];
            ASSERT_LT(i, r);
            std::swap(order[i], order[r]);
        }
        for (int i = 0; i < n; i++) {
            int reversed = 0;
            for (int bit = 0; bit < logm; bit++) reversed = (reversed << 1) | ((i >> bit) & 1);
            EXPECT_EQ(order[i], reversed) << i;
        }
        const double *mdctTw = fftMdctTwiddles(&tables_, logm);
        for (int k = 0; k < n; k++) {
            const long double angle = twoPi * (k + 0.125L) / (4 * n);
            EXPECT_NEAR(mdctTw[k], std::cos(angle), 2e-16) << k;
            EXPECT_NEAR(mdctTw[n + k], std::sin(angle), 2e-16) << k;
        }
    }
}

// Transforms read the tables and change nothing in the record, and the same
// input gives the same bits.
TEST_F(FftTest, TransformsLeaveTheRecordAndRepeatTheResult) {
    testsig::Noise noise(3);
    std::vector<double> re(512), im(512);
    for (int i = 0; i < 512; i++) {
        re[i] = noise.next();
        im[i] = noise.next();
    }
    std::vector<double> re2 = re, im2 = im;
    // Copies the pointers and counts, not the arrays behind them, so the memcmp below shows that
    // the record itself did not change.
    const FftTables before = tables_;
    fft(&tables_, re.data(), im.data(), 9);
    // The smaller transforms work on separate parts of the first result, 256 to 511 here and 128
    // to 255 in rfft, so they do not disturb one another.
    ffti(&tables_, re.data() + 256, im.data() + 256, 8);
    rfft(&tables_, re.data() + 128, 7);
    fft(&tables_, re2.data(), im2.data(), 9);
    ffti(&tables_, re2.data() + 256, im2.data() + 256, 8);
    rfft(&tables_, re2.data() + 128, 7);
    EXPECT_EQ(std::memcmp(&before, &tables_, sizeof(FftTables)), 0);
    EXPECT_EQ(re, re2);
    EXPECT_EQ(im, im2);
}

// A host may allocate the record itself at its specified size, three
// pointers, and hand it to fft_initialize. Neither set-up, the transforms
// nor the release may write past it: the record is allocated with a guard
// zone after it (every build checks the pattern), then exactly (the
// sanitizer build flags any write beyond it), and its transforms must give
// the bits of the fixture's record.
TEST_F(FftTest, HostAllocatedRecordOfThreePointersIsNeverOverrun) {
    constexpr size_t kRecordBytes = 3 * sizeof(void *);
    constexpr size_t kGuardBytes = 512;
    constexpr unsigned char kPattern = 0xa5;
    testsig::Noise noise(17);
    std::vector<double> re0(512), im0(512), block0(2048);
    for (int i = 0; i < 512; i++) {
        re0[i] = noise.next();
        im0[i] = noise.next();
    }
    for (double &v : block0) v = noise.next();
    // The fixture's results: 512-point forward and inverse, a real FFT, an
    // MDCT of a long block.
    auto run = [&](FftTables *record, std::vector<double> &re, std::vector<double> &im,
                   std::vector<double> &block) {
        re = re0;
        im = im0;
        block = block0;
        fft(record, re.data(), im.data(), 9);
        ffti(record, re.data() + 256, im.data() + 256, 8);
        rfft(record, re.data() + 128, 7);
        mdct(record, block.data(), 2048);
    };
    std::vector<double> re, im, block, reHost, imHost, blockHost;
    run(&tables_, re, im, block);
    for (const size_t guard : {kGuardBytes, size_t{0}}) {
        SCOPED_TRACE(guard);
        unsigned char *memory = static_cast<unsigned char *>(std::malloc(kRecordBytes + guard));
        ASSERT_NE(memory, nullptr);
        std::memset(memory, kPattern, kRecordBytes + guard);
        FftTables *record = reinterpret_cast<FftTables *>(memory);
        fft_initialize(record);
        ASSERT_TRUE(fftHasTables(record));
        run(record, reHost, imHost, blockHost);
        EXPECT_EQ(reHost, re);
        EXPECT_EQ(imHost, im);
        EXPECT_EQ(blockHost, block);
        fft_terminate(record);
        EXPECT_FALSE(fftHasTables(record));
        size_t touched = 0;
        for (size_t i = kRecordBytes; i < kRecordBytes + guard; i++)
            touched += memory[i] != kPattern;
        EXPECT_EQ(touched, 0u) << "bytes of the guard zone overwritten";
        std::free(memory);
    }
}

TEST_F(FftTest, TwoPointTransform) {
    double re[2] = {3.5, -1.25}, im[2] = {0.5, 2.0};
    fft(&tables_, re, im, 1);
    // Sums and differences of these values are exact in binary: 3.5 - 1.25 = 2.25 and 3.5 + 1.25 =
    // 4.75, so the check can be for equality.
    EXPECT_EQ(re[0], 2.25);
    EXPECT_EQ(re[1], 4.75);
    EXPECT_EQ(im[0], 2.5);
    EXPECT_EQ(im[1], -1.5);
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
            // directDft does no scaling while ffti divides by n, so the sum is scaled before its
            // RMS sets the tolerance.
            expected.re[k] /= n;
            expected.im[k] /= n;
        }
        const double scale = rms(expected.re, expected.im);
        for (int k = 0; k < n; k++) {
            EXPECT_NEAR(re[k], expected.re[k], kRelativeTolerance * scale);
            EXPECT_NEAR(im[k], expected.im[k], kRelativeTolerance * scale);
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
            EXPECT_NEAR(re[i], re0[i], 30000.0 * kRelativeTolerance);
            EXPECT_NEAR(im[i], im0[i], 30000.0 * kRelativeTolerance);
        }
    }
}

// Packed real transform: real parts of bins 0..n/2-1, then their imaginary parts.
TEST_F(FftTest, RealTransformMatchesDirectSumInPackedLayout) {
    testsig::Noise noise(13);
    for (int logm = 1; logm <= kRfftMaxLog; logm++) {
        SCOPED_TRACE(logm);
        const int n = 1 << logm;
        std::vector<double> x(n);
        for (int i = 0; i < n; i++) x[i] = 20000.0 * noise.next();
        const Complex expected = directDft(x, std::vector<double>(n, 0.0), -1);
        rfft(&tables_, x.data(), logm);
        const double scale = rms(expected.re, expected.im);
        // Real input makes the upper bins conjugates of the lower ones, so they need not be
        // stored; bin n / 2 itself has no place in this layout.
        for (int k = 0; k < n / 2; k++) {
            EXPECT_NEAR(x[k], expected.re[k], kRelativeTolerance * scale) << "re " << k;
            EXPECT_NEAR(x[n / 2 + k], expected.im[k], kRelativeTolerance * scale) << "im " << k;
        }
    }
}

TEST_F(FftTest, RealTransformOfOnes) {
    std::vector<double> x(256, 1.0);
    rfft(&tables_, x.data(), 8);
    // Bin 0 is the sum of 256 ones; a constant has nothing in the others.
    EXPECT_DOUBLE_EQ(x[0], 256.0);
    for (int i = 1; i < 256; i++) EXPECT_NEAR(x[i], 0.0, 1e-9) << i;
}

using FftDeathTest = FftTest;

TEST_F(FftDeathTest, OversizedTransformsEndTheProcess) {
    std::vector<double> re(2048, 0.0), im(2048, 0.0);
    // EXPECT_EXIT runs the call in a child process, so the tests go on after the exit. The
    // anchored pattern requires the message to be all that is written to stderr.
    EXPECT_EXIT(fft(&tables_, re.data(), im.data(), 10), ::testing::ExitedWithCode(1),
                "^fft size too big\n$");
    EXPECT_EXIT(ffti(&tables_, re.data(), im.data(), 10), ::testing::ExitedWithCode(1),
                "^fft size too big\n$");
    // The real transform's limit is one lower: logm = 9 is accepted by fft but refused here.
    EXPECT_EXIT(rfft(&tables_, re.data(), 9), ::testing::ExitedWithCode(1),
                "^rfft size too big\n$");
}

} // namespace
