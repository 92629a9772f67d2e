// LTP lag search: the FFT search against the exhaustive search written out
// in long double, on a table of histories and frames. The chosen lag must
// have the best score up to rounding (1e-9), be the exhaustive search's lag
// whenever no other lag comes that close, and carry that lag's sums.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "support/signals.h"
#include "tools/ltp_lag_search.h"

namespace {

constexpr int kHistory = 3072, kFrame = 2048, kLags = 2048;
constexpr long double kNearTie = 1e-9L;

struct Reference {
    int lag = 0;
    long double best = 0;
    std::vector<long double> score, cross, energy;
};

// Every lag: C = sum t[j] * 512 h[2048 - L + j], W = sum (512 h[..])^2 over
// j < min(L + 1024, 2048); the first lag with the highest positive score.
Reference exhaustive(const std::vector<double> &h, const std::vector<double> &t) {
    Reference r;
    r.score.assign(kLags, 0);
    r.cross.assign(kLags, 0);
    r.energy.assign(kLags, 0);
    for (int lag = 0; lag < kLags; lag++) {
        const int count = std::min(lag + 1024, kFrame);
        long double c = 0, w = 0;
        for (int j = 0; j < count; j++) {
            const long double s = 512.0L * h[kFrame - lag + j];
            c += t[j] * s;
            w += s * s;
        }
        r.cross[lag] = c;
        r.energy[lag] = w;
        r.score[lag] = w != 0 ? c / std::sqrt(w) : 0;
        if (r.score[lag] > r.best) {
            r.best = r.score[lag];
            r.lag = lag;
        }
    }
    return r;
}

struct Signals {
    std::vector<double> history, frame;
};

// History of noise at `amplitude` (input scale), the frame a copy of it at
// `lag` plus independent noise at `rest` of that amplitude.
Signals copyAtLag(int lag, double amplitude, double rest, uint32_t seed) {
    Signals s{testsig::noise(kHistory, amplitude / 512.0, seed),
              testsig::noise(kFrame, amplitude * rest, seed + 1)};
    const int count = std::min(lag + 1024, kFrame);
    for (int j = 0; j < count; j++) s.frame[j] += 512.0 * s.history[kFrame - lag + j];
    return s;
}

// A periodic signal sampled on the history's time axis: frame sample j is
// history sample 2048 + j.
Signals periodic(const std::function<double(int)> &at) {
    Signals s{std::vector<double>(kHistory), std::vector<double>(kFrame)};
    for (int i = 0; i < kHistory; i++) s.history[i] = at(i) / 512.0;
    for (int j = 0; j < kFrame; j++) s.frame[j] = at(kFrame + j);
    return s;
}

Signals tone(double period, double amplitude) {
    return periodic([=](int i) { return amplitude * std::sin(2 * M_PI * i / period + 0.4); });
}

Signals pulses(int period) {
    return periodic([=](int i) { return i % period == 5 ? 20000.0 : 0.0; });
}

// A loud history that falls to a level some 200 dB lower, the frame a copy
// of the quiet part at lag 300: the FFT's rounding, on the loud part's
// scale, swamps the correlations of the quiet windows.
Signals fadeToNearSilence() {
    Signals s{testsig::noise(kHistory, 1e5 / 512.0, 41), std::vector<double>(kFrame, 0.0)};
    const std::vector<double> quiet = testsig::noise(kHistory, 1e-12 / 512.0, 42);
    for (int i = 1600; i < kHistory; i++) s.history[i] = quiet[i];
    for (int j = 0; j < 1324; j++) s.frame[j] = 512.0 * s.history[1748 + j];
    return s;
}

// The start of a stream: silence, then the first samples; the frame repeats
// them at lag 600.
Signals streamStart() {
    Signals s = copyAtLag(600, 3000.0, 0.05, 51);
    for (int i = 0; i < 2000; i++) s.history[i] = 0.0;
    return s;
}

struct Case {
    const char *name;
    std::function<Signals()> make;
    int lag;           // the lag to find, or -1
    int period;        // the lag is a positive multiple of it, or 0
    bool boundsDecide; // only near-tied lags are summed directly
};

const Case kCases[] = {
    {"independent noise",
     [] {
         return Signals{testsig::noise(kHistory, 6.0, 1), testsig::noise(kFrame, 3000.0, 2)};
     },
     -1, 0, true},
    {"noise repeated at lag 777", [] { return copyAtLag(777, 3000.0, 0.3, 3); }, 777, 0, true},
    {"tone of period 100", [] { return tone(100.0, 8000.0); }, -1, 100, true},
    {"tone of period 98.7", [] { return tone(98.7, 8000.0); }, 1974, 0, true},
    {"pulse train of period 257", [] { return pulses(257); }, -1, 257, true},
    {"silent history",
     [] {
         return Signals{std::vector<double>(kHistory, 0.0), testsig::noise(kFrame, 3000.0, 5)};
     },
     0, 0, true},
    {"silent frame",
     [] {
         return Signals{testsig::noise(kHistory, 6.0, 6), std::vector<double>(kFrame, 0.0)};
     },
     0, 0, true},
    {"very loud", [] { return copyAtLag(1500, 2e9, 0.5, 7); }, 1500, 0, true},
    {"very quiet", [] { return copyAtLag(1300, 1e-7, 0.5, 8); }, 1300, 0, true},
    {"lag 0", [] { return copyAtLag(0, 3000.0, 0.01, 9); }, 0, 0, true},
    {"lag 1", [] { return copyAtLag(1, 3000.0, 0.01, 10); }, 1, 0, true},
    {"lag 2046", [] { return copyAtLag(2046, 3000.0, 0.3, 11); }, 2046, 0, true},
    {"lag 2047", [] { return copyAtLag(2047, 3000.0, 0.3, 12); }, 2047, 0, true},
    {"stream start", streamStart, 600, 0, true},
    {"fade to near silence", fadeToNearSilence, 300, 0, false},
};

TEST(LtpLagSearch, ChoosesTheExhaustiveSearchsLagUpToNearTies) {
    LtpLagSearch *search = ltpLagSearchCreate();
    ASSERT_NE(search, nullptr);
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        const Signals s = c.make();
        const Reference ref = exhaustive(s.history, s.frame);
        const LagMatch m = ltpSearchLag(search, s.history.data(), s.frame.data());
        ASSERT_GE(m.lag, 0);
        ASSERT_LE(m.lag, kLtpMaxLag);
        if (ref.best <= 0) {
            EXPECT_EQ(m.lag, 0);
            EXPECT_EQ(m.cross, 0.0);
            EXPECT_EQ(m.energy, 0.0);
            EXPECT_EQ(ltpLagsSummedDirectly(search), 0);
            continue;
        }
        int nearTies = 0;
        for (int lag = 0; lag < kLags; lag++)
            nearTies += ref.score[lag] >= ref.best * (1 - kNearTie);
        EXPECT_GE(ref.score[m.lag], ref.best * (1 - kNearTie))
            << "lag " << m.lag << " for " << ref.lag;
        if (nearTies == 1) {
            EXPECT_EQ(m.lag, ref.lag);
        }
        if (c.lag >= 0) {
            EXPECT_EQ(m.lag, c.lag);
        }
        if (c.period > 0) {
            EXPECT_GT(m.lag, 0);
            EXPECT_EQ(m.lag % c.period, 0) << m.lag;
        }
        // The sums at the chosen lag, on the input scale.
        const long double w = ref.energy[m.lag];
        EXPECT_NEAR(m.energy, static_cast<double>(w), 1e-12 * static_cast<double>(w));
        EXPECT_NEAR(m.cross, static_cast<double>(ref.cross[m.lag]),
                    1e-12 * static_cast<double>(std::sqrt(w) * ref.best / (1 - kNearTie)) + 1e-300);
        const int summed = ltpLagsSummedDirectly(search);
        EXPECT_GE(summed, 1);
        if (c.boundsDecide) {
            EXPECT_LE(summed, nearTies);
        } else {
            EXPECT_GT(summed, nearTies); // the case does reach beyond the bounds
        }
    }
    ltpLagSearchDestroy(search);
}

// The work space is reused from frame to frame: a search gives the same
// answer whatever came before it.
TEST(LtpLagSearch, ResultDoesNotDependOnTheSearchBefore) {
    LtpLagSearch *search = ltpLagSearchCreate();
    ASSERT_NE(search, nullptr);
    const Signals a = copyAtLag(777, 3000.0, 0.3, 3), b = fadeToNearSilence();
    const LagMatch first = ltpSearchLag(search, a.history.data(), a.frame.data());
    ltpSearchLag(search, b.history.data(), b.frame.data());
    const LagMatch again = ltpSearchLag(search, a.history.data(), a.frame.data());
    EXPECT_EQ(again.lag, first.lag);
    EXPECT_EQ(again.cross, first.cross);
    EXPECT_EQ(again.energy, first.energy);
    ltpLagSearchDestroy(search);
    ltpLagSearchDestroy(nullptr);
}

} // namespace
