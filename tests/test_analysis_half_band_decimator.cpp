// Half-band decimator: its outputs against the direct convolution with its
// own taps, over a long block handed over in pieces of every size (so the
// history carried from call to call is checked too), and the response in
// the pass band and the stop band.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "sbr/half_band_decimator.h"
#include "core/constants.h"
#include "support/signals.h"

namespace {

// Every second output of the 129-tap filter, zeros before the start, in
// long double.
std::vector<double> directDecimation(const HalfBandDecimator &d, const std::vector<double> &x) {
    std::vector<double> out(x.size() / 2);
    for (size_t j = 0; j < out.size(); j++) {
        long double sum = 0;
        for (int k = 0; k < kHalfBandTaps; k++)
            if (2 * static_cast<long>(j) - k >= 0) sum += (long double)d.taps[k] * x[2 * j - k];
        out[j] = static_cast<double>(sum);
    }
    return out;
}

std::vector<double> decimateInPieces(const std::vector<double> &x, int piece) {
    HalfBandDecimator d;
    initHalfBandDecimator(&d);
    std::vector<double> out(x.size() / 2);
    for (size_t s = 0; s < x.size(); s += piece) {
        const int n = static_cast<int>(std::min<size_t>(piece, x.size() - s));
        decimateHalfBand(&d, x.data() + s, n, out.data() + s / 2);
    }
    return out;
}

TEST(HalfBandDecimator, MatchesTheDirectConvolutionInPiecesOfEverySize) {
    HalfBandDecimator d;
    initHalfBandDecimator(&d);
    const std::vector<double> x = testsig::noise(3 * 2048, 30000.0, 5);
    const std::vector<double> reference = directDecimation(d, x);
    // Shorter than the history, just under and over it, odd multiples of
    // four outputs, a frame, and all at once.
    for (int piece : {2, 10, 126, 130, 520, 2048, static_cast<int>(x.size())}) {
        const std::vector<double> fast = decimateInPieces(x, piece);
        double worst = 0;
        for (size_t j = 0; j < fast.size(); j++)
            worst = std::max(worst, std::fabs(fast[j] - reference[j]));
        EXPECT_LT(worst / 30000.0, 1e-12) << "pieces of " << piece << " samples";
    }
}

TEST(HalfBandDecimator, PassesTheCoreBandAndStopsItsAliases) {
    constexpr double kRate = 48000.0;
    // Amplitude gain of a tone once the filter is full.
    auto gain = [&](double frequency) {
        const std::vector<double> x = testsig::sine(8192, frequency, kRate, 10000.0);
        const std::vector<double> y = decimateInPieces(x, 2048);
        double peak = 0;
        for (size_t j = 1024; j < y.size(); j++) peak = std::max(peak, std::fabs(y[j]));
        return peak / 10000.0;
    };
    for (double f : {100.0, 3000.0, 9000.0}) EXPECT_NEAR(gain(f), 1.0, 1e-3) << f << " Hz";
    for (double f : {13500.0, 16000.0, 22000.0}) EXPECT_LT(gain(f), 1e-4) << f << " Hz";
}

} // namespace
