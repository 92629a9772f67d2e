// The LTP lag search: the lag in 0..2047 at which the delayed history
// correlates best with the frame, by the normalised correlation
//     score(L) = C(L) / sqrt(W(L)),
//     C(L) = sum_j t[j] h[2048 - L + j],  W(L) = sum_j h[2048 - L + j]^2,
// over j < min(L + 1024, 2048) (t the frame on the input scale, h the
// history x 512). The first lag with the highest positive score wins; when
// no score is positive the lag is 0 with C = W = 0.
//
// Every score is first estimated at once (the correlations by FFT, the
// energies from prefix sums) together with a bound on its rounding error.
// Only the lags whose score could still reach the best one are then summed
// directly, in lag order, so that the choice is the one the direct sums over
// every lag make.
#pragma once

struct LtpLagSearch;

constexpr int kLtpHistoryLength = 3072;
constexpr int kLtpMaxLag = 2047;

struct LagMatch {
    int lag;
    double cross;  // C at the lag, on the input scale
    double energy; // W at the lag, on the input scale
};

// Null when memory runs out.
LtpLagSearch *ltpLagSearchCreate();
void ltpLagSearchDestroy(LtpLagSearch *search);

// history: kLtpHistoryLength samples at 1/512 of the input scale; frame:
// 2048 samples. The search's work space is reused: one search at a time.
LagMatch ltpSearchLag(LtpLagSearch *search, const double *history, const double *frame);

// Lags the last search summed directly (the others were ruled out by their
// bounds).
int ltpLagsSummedDirectly(const LtpLagSearch *search);
