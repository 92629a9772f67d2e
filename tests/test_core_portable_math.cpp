// The set-up tables' elementary functions (core/portable_math.h) against a
// 113-bit reference (GCC's quadmath, or a binary128 long double where that
// is the machine's): each result must be the double nearest the reference,
// on the very arguments the tables use and on spreads of others. A case
// whose reference lies within 2^-96 of a midpoint between two doubles could
// round either way and is counted, not compared (none does here).
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/fft.h"
#include "core/portable_math.h"
#include "support/signals.h"

#if defined(NUBOENC_HAVE_QUADMATH)
#include <quadmath.h>
#endif

namespace {

#if defined(NUBOENC_HAVE_QUADMATH)
using Wide = __float128;
Wide wideSin(Wide x) {
    return sinq(x);
}
Wide wideCos(Wide x) {
    return cosq(x);
}
Wide wideExp(Wide x) {
    return expq(x);
}
Wide wideLog(Wide x) {
    return logq(x);
}
Wide widePow(Wide x, Wide y) {
    return powq(x, y);
}
Wide wideAtan(Wide x) {
    return atanq(x);
}
Wide widePi() {
    return acosq(static_cast<Wide>(-1.0));
}
constexpr bool kHaveReference = true;
#elif LDBL_MANT_DIG == 113
using Wide = long double;
Wide wideSin(Wide x) {
    return std::sin(x);
}
Wide wideCos(Wide x) {
    return std::cos(x);
}
Wide wideExp(Wide x) {
    return std::exp(x);
}
Wide wideLog(Wide x) {
    return std::log(x);
}
Wide widePow(Wide x, Wide y) {
    return std::pow(x, y);
}
Wide wideAtan(Wide x) {
    return std::atan(x);
}
Wide widePi() {
    return 3.141592653589793238462643383279502884L;
}
constexpr bool kHaveReference = true;
#else
using Wide = double;
Wide wideSin(Wide x) {
    return x;
}
Wide wideCos(Wide x) {
    return x;
}
Wide wideExp(Wide x) {
    return x;
}
Wide wideLog(Wide x) {
    return x;
}
Wide widePow(Wide x, Wide) {
    return x;
}
Wide wideAtan(Wide x) {
    return x;
}
Wide widePi() {
    return 0;
}
constexpr bool kHaveReference = false;
#endif

// Compares results with the nearest doubles of their references.
struct Tally {
    int compared = 0;
    int nearMidpoint = 0;
    int wrong = 0;
    // `reference` is the 113-bit value, `got` the function's double.
    void check(Wide reference, double got, const char *what, double argument) {
        const double nearest = static_cast<double>(reference);
        const Wide gap = reference - static_cast<Wide>(nearest);
        const double halfUlp =
            0.5 * (std::nextafter(std::fabs(nearest), HUGE_VAL) - std::fabs(nearest));
        const Wide fromMidpoint = static_cast<Wide>(halfUlp) - (gap < 0 ? -gap : gap);
        if (nearest != 0.0 &&
            fromMidpoint < static_cast<Wide>(std::ldexp(std::fabs(nearest), -96))) {
            nearMidpoint++;
            ADD_FAILURE() << what << "(" << std::hexfloat << argument
                          << ") lies by a midpoint: " << got;
            return;
        }
        compared++;
        if (got != nearest && !(got == 0.0 && std::fabs(nearest) < 1e-300)) {
            if (++wrong <= 5)
                ADD_FAILURE() << what << "(" << std::hexfloat << argument << ") = " << got
                              << ", nearest " << nearest;
        }
    }
};

class PortableMath : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kHaveReference) GTEST_SKIP() << "no 113-bit reference on this build";
    }
    void TearDown() override {
        if (!kHaveReference) return;
        EXPECT_EQ(tally_.wrong, 0);
        EXPECT_EQ(tally_.nearMidpoint, 0);
        EXPECT_GT(tally_.compared, 0);
    }
    Tally tally_;
};

// Every angle of the FFT, MDCT and QMF tables, and the turns of other
// denominators: 2 pi num / den, the reference from the exact fraction.
TEST_F(PortableMath, TurnsAreTheNearestDoubles) {
    std::vector<int64_t> dens;
    for (int64_t n = 4; n <= 16384; n *= 2) dens.push_back(n);  // pass, real FFT, QMF
    for (int64_t n = 64; n <= 65536; n *= 2) dens.push_back(n); // MDCT: (8k + 1) / (8 N)
    for (int64_t n : {3, 5, 7, 12, 30, 31, 100, 1000, 4410}) dens.push_back(n);
    for (const int64_t den : dens)
        for (int64_t num = -den; num<2 * den; num += den> 4096 ? 7 : 1) {
            double s, c;
            sinCosTurns(num, den, &s, &c);
            const Wide angle = 2 * widePi() * static_cast<Wide>(num) / static_cast<Wide>(den);
            // Quarter turns are exact; their references carry pi's rounding.
            if ((4 * num) % den == 0) {
                const int q = static_cast<int>(((4 * num / den) % 4 + 4) % 4);
                EXPECT_EQ(s, (q == 1) - (q == 3)) << num << "/" << den;
                EXPECT_EQ(c, (q == 0) - (q == 2)) << num << "/" << den;
                EXPECT_FALSE(std::signbit(s == 0.0 ? s : 1.0) || std::signbit(c == 0.0 ? c : 1.0))
                    << num << "/" << den;
                continue;
            }
            tally_.check(wideSin(angle), s, "sinTurns", static_cast<double>(num) / den);
            tally_.check(wideCos(angle), c, "cosTurns", static_cast<double>(num) / den);
        }
}

// The double arguments the windows and filters pass (rounded products of pi),
// including those next to multiples of pi/2, where sin is tiny.
TEST_F(PortableMath, SinAndCosOfDoublesAreTheNearestDoubles) {
    std::vector<double> xs;
    const double pi = 3.14159265358979323846;
    for (int n : {256, 2048}) // the sine windows
        for (int i = 0; i < n / 2; i++) xs.push_back((i + 0.5) * (pi / n));
    for (int m = -40; m <= 40; m++) xs.push_back(2.0 * pi * 0.23 * m); // half-band taps
    for (int k = 1; k <= 2000; k++) xs.push_back(k * (pi / 2));        // next to k pi/2
    testsig::Noise noise(21);
    for (int i = 0; i < 4000; i++) xs.push_back(300.0 * noise.next());
    for (int i = 0; i < 1000; i++) xs.push_back(std::ldexp(noise.next(), -i % 60));
    for (const double x : xs) {
        tally_.check(wideSin(x), portableSin(x), "sin", x);
        tally_.check(wideCos(x), portableCos(x), "cos", x);
    }
}

// exp, log, pow and atan over the ranges the tables use and beyond: the
// quantizer's x^(4/3) and x^(3/4), 2^(k/4), 2^(-3k/16), 10^(x/10).
TEST_F(PortableMath, ExpLogPowAtanAreTheNearestDoubles) {
    testsig::Noise noise(5);
    for (int i = 0; i < 3000; i++) {
        const double x = 700.0 * noise.next();
        tally_.check(wideExp(x), portableExp(x), "exp", x);
        const double y = std::ldexp(1.0 + 0.5 * noise.next(), static_cast<int>(300 * noise.next()));
        tally_.check(wideLog(y), portableLog(y), "log", y);
        tally_.check(wideLog(y) / wideLog(2), portableLog2(y), "log2", y);
        const double a = std::ldexp(noise.next(), static_cast<int>(20 * noise.next()));
        tally_.check(wideAtan(a), portableAtan(a), "atan", a);
    }
    for (int i = 1; i < 65; i++) // the band-replication tables' ratios
        for (int j = 1; j < 65; j++)
            tally_.check(wideLog(static_cast<double>(i) / j) / wideLog(2),
                         portableLog2(static_cast<double>(i) / j), "log2", i / j);
    for (int i = 1; i < 8192; i++) {
        tally_.check(widePow(i, 4.0 / 3.0), portablePow(i, 4.0 / 3.0), "pow43", i);
        const double mean = 0.5 * (portablePow(i - 1, 4.0 / 3.0) + portablePow(i, 4.0 / 3.0));
        tally_.check(widePow(mean, 0.75), portablePow(mean, 0.75), "pow34", mean);
    }
    for (int k = -600; k <= 600; k++) {
        tally_.check(widePow(2, 0.25 * k), portablePow(2.0, 0.25 * k), "2^(k/4)", k);
        tally_.check(widePow(2, -3.0 * k / 16.0), portablePow(2.0, -3.0 * k / 16.0), "2^(-3k/16)",
                     k);
        // 10^23 lies exactly on a midpoint (5^23 has 54 bits): either
        // neighbour is as near.
        if (k != 230)
            tally_.check(widePow(10, 0.1 * k), portablePow(10.0, 0.1 * k), "10^(k/10)", k);
    }
    EXPECT_EQ(portablePow(2.0, 10.0), 1024.0);
    EXPECT_EQ(portablePow(5.0, 0.0), 1.0);
    EXPECT_EQ(portableExp(0.0), 1.0);
    EXPECT_EQ(portableLog(1.0), 0.0);
    EXPECT_EQ(portableAtan(-0.5), -portableAtan(0.5));
}

// The quantizer builds its tables at every open from the short forms of
// x^(4/3) and x^(3/4); its streams depend on them giving the same doubles
// as the general power, entry by entry, and the nearest ones elsewhere.
TEST_F(PortableMath, FourThirdsAndThreeQuartersAreThePowersDoubles) {
    int differing = 0;
    for (int i = 1; i <= 8192; i++) {
        const double mean = 0.5 * (portablePow(i - 1, 4.0 / 3.0) + portablePow(i, 4.0 / 3.0));
        if (portablePowFourThirds(i) != portablePow(i, 4.0 / 3.0)) differing++;
        if (portablePowThreeQuarters(mean) != portablePow(mean, 0.75)) differing++;
    }
    EXPECT_EQ(differing, 0);
    testsig::Noise noise(11);
    for (int i = 0; i < 3000; i++) {
        const double x = std::ldexp(1.0 + 0.5 * noise.next(), static_cast<int>(600 * noise.next()));
        tally_.check(widePow(x, 4.0 / 3.0), portablePowFourThirds(x), "x^(4/3)", x);
        tally_.check(widePow(x, 0.75), portablePowThreeQuarters(x), "x^(3/4)", x);
    }
    for (int k = 1; k <= 200; k++) // fourth powers: exact cubes come out
        EXPECT_EQ(portablePowThreeQuarters(static_cast<double>(k) * k * k * k),
                  static_cast<double>(k) * k * k);
}

// The FFT record holds, for every size, the double nearest each exact
// twiddle, rotation and split factor.
TEST_F(PortableMath, FftTablesHoldTheNearestDoubles) {
    FftTables tables{};
    fft_initialize(&tables);
    ASSERT_TRUE(fftHasTables(&tables));
    const Wide twoPi = 2 * widePi();
    auto exact = [&](double got, bool sine, int64_t num, int64_t den) {
        if ((4 * num) % den == 0) { // quarter turns: exactly 0 or 1
            double s, c;
            sinCosTurns(num, den, &s, &c);
            EXPECT_EQ(got, sine ? s : c);
            return;
        }
        const Wide angle = twoPi * static_cast<Wide>(num) / static_cast<Wide>(den);
        tally_.check(sine ? wideSin(angle) : wideCos(angle), got, sine ? "sin" : "cos",
                     static_cast<double>(num) / den);
    };
    for (int logm = 1; logm <= kFftMaxLog; logm++) {
        const int n = 1 << logm;
        const double *tw = fftPassTwiddles(&tables, logm);
        for (int m = (logm & 1) ? 2 : 1; 4 * m <= n; m *= 4) {
            if (m == 1) continue;
            for (int power = 1; power <= 3; power++, tw += 2 * m)
                for (int j = 0; j < m; j++) {
                    exact(tw[j], false, power * j, 4 * m);
                    exact(-tw[m + j], true, power * j, 4 * m);
                }
        }
        const double *mdct = fftMdctTwiddles(&tables, logm);
        for (int k = 0; k < n; k++) {
            exact(mdct[k], false, 8 * k + 1, 32 * n);
            exact(mdct[n + k], true, 8 * k + 1, 32 * n);
        }
        if (const double *real = fftRealTwiddles(&tables, logm))
            for (int k = 0; k < n / 2; k++) {
                exact(real[k], false, k, n);
                exact(real[n / 2 + k], true, k, n);
            }
    }
    fft_terminate(&tables);
}

} // namespace
