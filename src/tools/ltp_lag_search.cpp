// The lag search in two passes: estimates with error bounds for every lag,
// then direct sums for the lags the bounds cannot rule out.
//
// Error bounds (u the unit roundoff, |x| the 2-norm):
// - FFT correlation: |C~ - C| <= kFftErrorFactor u |t| |h| for every lag.
//   The transforms are those of dsp/real_fft.h: 2048 complex points by one
//   radix-2 pass (sums only: u of the pass's norm) and five radix-4 passes
//   on twiddles rounded to the nearest double (|w~ - w| <= u). A radix-4
//   pass multiplies by the twiddles (each product within u + 2 sqrt(2) u of
//   its point, then taken through butterflies of norm 2) and sums four
//   terms in two steps (within 2u of the terms' absolute sum, whose 4x4
//   pattern of ones has norm 4, twice the butterflies' norm), so it adds at
//   most about (1 + 2 sqrt(2) + 4) u = 7.9u of its output's norm, for two
//   radix-2 stages' worth of the transform; with the split (or merge) of the
//   real transform a transform stays within about 45u of its norm, against
//   77u for eleven radix-2 stages of about 7u each. Over the two forward
//   transforms, the product and the inverse of 4096 points (norms growing
//   by sqrt(4096) = 64) this gives about (3 x 45 + 3) x 64 u, under
//   9000 u |t| |h|; the factor keeps the margin of the radix-2 derivation.
//   Measured errors stay below u |t| |h| (noise, decaying and quiet
//   histories), some ten thousand times smaller.
// - A sum of n <= 3072 non-negative terms is within n u of its value; the
//   energy of a window is one such sum or the difference of two, taken the
//   way that subtracts the smaller part.
// - The direct sums themselves round too: their score is within
//   kDirectErrorFactor u |t| of the exact one.
// A window whose squares are all zero scores exactly 0. No score exceeds the
// norm of the frame samples under the window (Cauchy-Schwarz), which bounds
// the windows too quiet for their energy to be estimated.
// A lag is summed directly when the upper end of its range reaches the
// highest lower end over all lags; the lag the direct sums over every lag
// would choose is always among them, so the choice, its sums and hence the
// coded stream are the ones the direct search gives.
#include "tools/ltp_lag_search.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/constants.h"
#include "dsp/cross_correlation.h"

namespace {

constexpr int kLags = kLtpMaxLag + 1;
constexpr int kCorrelationLog2 = 12; // 4096 >= 2048 frame samples + 2048 lags
constexpr double kHistoryScale = 512.0;
constexpr double kUnitRoundoff = DBL_EPSILON / 2;
constexpr double kFftErrorFactor = 16384.0;
constexpr double kSumErrorFactor = 4096.0;
constexpr double kDirectErrorFactor = 2.0 * kSumErrorFactor;
constexpr double kBoundRounding = 16.0 * kUnitRoundoff; // of the bounds' own arithmetic

} // namespace

struct LtpLagSearch {
    CrossCorrelator *correlator;
    double cross[kFrameLength + 1];       // C~ with the history from index m
    double prefix[kLtpHistoryLength + 1]; // sum of h[k]^2 over k < i
    double suffix[kLtpHistoryLength + 1]; // sum of h[k]^2 over k >= i
    int nonzero[kLtpHistoryLength + 1];   // count of h[k]^2 != 0 over k < i
    double framePrefix[kFrameLength + 1]; // sum of t[j]^2 over j < i
    double upper[kLags];                  // highest score each lag can have
    int summedDirectly;
};

namespace {

// Samples of the history under the frame at a lag.
int windowLength(int lag) {
    return lag + kBlockLength < kFrameLength ? lag + kBlockLength : kFrameLength;
}

// Two doubles processed together; unaligned, since the history is read at
// every offset.
typedef double Pair __attribute__((vector_size(16), aligned(8)));

// Sum of a[j]*b[j] and of b[j]^2 over j < n, in eight interleaved partial
// sums.
void correlate(const double *a, const double *b, int n, double *cross, double *energy) {
    Pair c0 = {0, 0}, c1 = {0, 0}, c2 = {0, 0}, c3 = {0, 0};
    Pair e0 = {0, 0}, e1 = {0, 0}, e2 = {0, 0}, e3 = {0, 0};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        Pair a0, a1, a2, a3, b0, b1, b2, b3;
        std::memcpy(&a0, a + j, sizeof a0);
        std::memcpy(&a1, a + j + 2, sizeof a1);
        std::memcpy(&a2, a + j + 4, sizeof a2);
        std::memcpy(&a3, a + j + 6, sizeof a3);
        std::memcpy(&b0, b + j, sizeof b0);
        std::memcpy(&b1, b + j + 2, sizeof b1);
        std::memcpy(&b2, b + j + 4, sizeof b2);
        std::memcpy(&b3, b + j + 6, sizeof b3);
        c0 += a0 * b0;
        c1 += a1 * b1;
        c2 += a2 * b2;
        c3 += a3 * b3;
        e0 += b0 * b0;
        e1 += b1 * b1;
        e2 += b2 * b2;
        e3 += b3 * b3;
    }
    const Pair c = (c0 + c1) + (c2 + c3);
    const Pair e = (e0 + e1) + (e2 + e3);
    double crossSum = c[0] + c[1];
    double energySum = e[0] + e[1];
    for (; j < n; j++) {
        crossSum += a[j] * b[j];
        energySum += b[j] * b[j];
    }
    *cross = crossSum;
    *energy = energySum;
}

// The match at one lag by direct sums, on the input scale. The factor 512 is
// a power of two, so scaling the sums gives the values scaling every sample
// would.
LagMatch directMatch(const double *history, const double *frame, int lag, double *score) {
    double cross, energy;
    correlate(frame, history + (kFrameLength - lag), windowLength(lag), &cross, &energy);
    cross *= kHistoryScale;
    energy *= kHistoryScale * kHistoryScale;
    *score = energy != 0.0 ? cross / std::sqrt(energy) : 0.0;
    return {lag, cross, energy};
}

// Running sums of the squares, from both ends, recomputed for every frame.
// The three sums run in one loop so that their additions overlap.
void sumSquares(LtpLagSearch *s, const double *history, const double *frame) {
    double below = 0.0, above = 0.0, framed = 0.0;
    int count = 0;
    s->prefix[0] = 0.0;
    s->nonzero[0] = 0;
    s->suffix[kLtpHistoryLength] = 0.0;
    s->framePrefix[0] = 0.0;
    for (int i = 0; i < kLtpHistoryLength; i++) {
        const double square = history[i] * history[i];
        below += square;
        count += square != 0.0;
        s->prefix[i + 1] = below;
        s->nonzero[i + 1] = count;
        const int k = kLtpHistoryLength - 1 - i;
        above += history[k] * history[k];
        s->suffix[k] = above;
        if (i < kFrameLength) {
            framed += frame[i] * frame[i];
            s->framePrefix[i + 1] = framed;
        }
    }
}

// Energy of history[first, end) and its error bound.
void windowEnergy(const LtpLagSearch *s, int first, int end, double *energy, double *error) {
    double below = 0.0; // the part subtracted
    if (end == kLtpHistoryLength) {
        *energy = s->suffix[first];
    } else if (s->prefix[first] <= s->suffix[end]) {
        below = s->prefix[first];
        *energy = s->prefix[end] - below;
    } else {
        below = s->suffix[end];
        *energy = s->suffix[first] - below;
    }
    *error = kSumErrorFactor * kUnitRoundoff * (*energy + 2.0 * below) + kUnitRoundoff * *energy;
}

struct ScoreRange {
    double lower, upper;
};

// Range of C / sqrt(W) for C within crossError of cross and W within
// energyError of energy. With x = energyError / energy <= 1/2,
// 1 / sqrt(W) lies within [1 - x, 1 + x] / sqrt(energy); beyond that the
// range is left open.
ScoreRange scoreRange(double cross, double crossError, double energy, double energyError) {
    if (!(energy > 0.0)) return {-HUGE_VAL, HUGE_VAL};
    const double inverse = 1.0 / std::sqrt(energy);
    const double x = energyError * inverse * inverse;
    if (!(x <= 0.5)) return {-HUGE_VAL, HUGE_VAL};
    const double score = cross * inverse;
    double width = (crossError + (crossError + std::fabs(cross)) * x) * inverse;
    width += kBoundRounding * (std::fabs(score) + width);
    return {score - width, score + width};
}

// Fills the upper bound of every lag's score and returns the highest lower
// bound (at least 0, the score a lag must beat).
double boundScores(LtpLagSearch *s) {
    const double u = kUnitRoundoff;
    const double frameNorm = std::sqrt(s->framePrefix[kFrameLength]) * (1.0 + kSumErrorFactor * u);
    const double crossError =
        kFftErrorFactor * u * frameNorm * std::sqrt(s->prefix[kLtpHistoryLength]);
    const double directError = kDirectErrorFactor * u * frameNorm;
    double bestLower = 0.0;
    for (int lag = 0; lag <= kLtpMaxLag; lag++) {
        const int first = kFrameLength - lag;
        const int count = windowLength(lag);
        if (s->nonzero[first + count] == s->nonzero[first]) {
            s->upper[lag] = 0.0; // a silent window: the score is exactly 0
            continue;
        }
        double energy, energyError;
        windowEnergy(s, first, first + count, &energy, &energyError);
        const ScoreRange r = scoreRange(s->cross[first], crossError, energy, energyError);
        // Cauchy-Schwarz: no score exceeds the norm of the frame's part.
        const double partEnergy = s->framePrefix[count] * (1.0 + 2.0 * kSumErrorFactor * u);
        double upper = r.upper;
        if (upper > 0.0 && upper * upper > partEnergy) upper = std::sqrt(partEnergy);
        s->upper[lag] = upper + directError;
        if (r.lower - directError > bestLower) bestLower = r.lower - directError;
    }
    return bestLower;
}

// The direct search over the lags whose score can reach bestLower.
LagMatch searchCandidates(LtpLagSearch *s, const double *history, const double *frame,
                          double bestLower) {
    LagMatch best = {0, 0.0, 0.0};
    double bestScore = 0.0;
    s->summedDirectly = 0;
    for (int lag = 0; lag <= kLtpMaxLag; lag++) {
        if (!(s->upper[lag] > 0.0 && s->upper[lag] >= bestLower)) continue;
        s->summedDirectly++;
        double score;
        const LagMatch match = directMatch(history, frame, lag, &score);
        if (score > bestScore) {
            bestScore = score;
            best = match;
        }
    }
    return best;
}

} // namespace

LtpLagSearch *ltpLagSearchCreate() {
    LtpLagSearch *s = static_cast<LtpLagSearch *>(std::calloc(1, sizeof(LtpLagSearch)));
    if (s == nullptr) return nullptr;
    s->correlator = crossCorrelatorCreate(kCorrelationLog2);
    if (s->correlator == nullptr) {
        std::free(s);
        return nullptr;
    }
    return s;
}

void ltpLagSearchDestroy(LtpLagSearch *s) {
    if (s == nullptr) return;
    crossCorrelatorDestroy(s->correlator);
    std::free(s);
}

LagMatch ltpSearchLag(LtpLagSearch *s, const double *history, const double *frame) {
    // C~ at lag L is the correlation with the history from m = 2048 - L.
    crossCorrelate(s->correlator, frame, kFrameLength, history, kLtpHistoryLength, s->cross,
                   kFrameLength + 1);
    sumSquares(s, history, frame);
    return searchCandidates(s, history, frame, boundScores(s));
}

int ltpLagsSummedDirectly(const LtpLagSearch *s) {
    return s->summedDirectly;
}
