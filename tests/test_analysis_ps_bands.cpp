// Parametric stereo's band measures: the hybrid split of QMF bands 0 to 2
// and the per-band sums, against the filters written out in long double
// on random slots, for several row ranges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "ps/ps_analysis.h"
#include "support/signals.h"

namespace {

using ComplexL = std::complex<long double>;
constexpr long double kPiL = 3.141592653589793238462643383279502884L;
constexpr int kRows = 48;

struct Slots {
    std::vector<double> re, im; // kRows rows of 64 bands
    PsChannelSlots view() const {
        return {reinterpret_cast<const double(*)[kQmfBands]>(re.data()),
                reinterpret_cast<const double(*)[kQmfBands]>(im.data())};
    }
    ComplexL at(int row, int band) const {
        return {re[row * kQmfBands + band], im[row * kQmfBands + band]};
    }
};

Slots randomSlots(uint32_t seed) {
    testsig::Noise noise(seed);
    Slots s{std::vector<double>(kRows * kQmfBands), std::vector<double>(kRows * kQmfBands)};
    for (size_t i = 0; i < s.re.size(); i++) {
        s.re[i] = 1000.0 * noise.next();
        s.im[i] = 1000.0 * noise.next();
    }
    return s;
}

// Output of QMF band `band` at `row` through taps h[j] (centred on tap 6).
template <typename Taps> ComplexL filtered(const Slots &s, int row, int band, Taps h) {
    ComplexL sum = 0;
    for (int j = 0; j < kPsHybridTaps; j++) sum += h(j) * s.at(row + kPsHybridReach - j, band);
    return sum;
}

// The hybrid sub-bands of one row (merged pairs as two entries of one
// sub-band: {sub-band, value}).
std::vector<std::pair<int, ComplexL>> hybridRow(const Slots &s, int row) {
    std::vector<std::pair<int, ComplexL>> out;
    const int subbandOfEighth[8] = {2, 3, 4, 5, 5, 4, 0, 1};
    for (int q = 0; q < 8; q++) {
        auto h = [q](int j) {
            return static_cast<long double>(kPsHybridEightTaps[j]) *
                   std::polar(1.0L, 2 * kPiL * (q + 0.5L) * (j - kPsHybridReach) / 8);
        };
        out.push_back({subbandOfEighth[q], filtered(s, row, 0, h)});
    }
    auto low = [](int j) { return ComplexL(kPsHybridTwoTaps[j]); };
    auto high = [](int j) {
        return ComplexL((j - kPsHybridReach) % 2 == 0 ? kPsHybridTwoTaps[j] : -kPsHybridTwoTaps[j]);
    };
    // Band 1 is mirrored in the QMF domain: its high-pass half is the lower one.
    out.push_back({6, filtered(s, row, 1, high)});
    out.push_back({7, filtered(s, row, 1, low)});
    out.push_back({8, filtered(s, row, 2, low)});
    out.push_back({9, filtered(s, row, 2, high)});
    for (int band = 3; band < kQmfBands; band++) out.push_back({band + 7, s.at(row, band)});
    return out;
}

TEST(PsBands, MatchTheHybridFiltersWrittenOut) {
    const Slots left = randomSlots(3), right = randomSlots(4);
    for (auto [first, count] : {std::pair{6, 16}, std::pair{22, 16}, std::pair{10, 1}}) {
        long double sumL[kPsParameterBands] = {}, sumR[kPsParameterBands] = {},
                    cross[kPsParameterBands] = {};
        for (int row = first; row < first + count; row++) {
            const auto l = hybridRow(left, row), r = hybridRow(right, row);
            for (size_t i = 0; i < l.size(); i++) {
                const int band = kPsBandOfSubband[l[i].first];
                sumL[band] += std::norm(l[i].second);
                sumR[band] += std::norm(r[i].second);
                cross[band] += (l[i].second * std::conj(r[i].second)).real();
            }
        }
        PsBandSums sums;
        measurePsBands(left.view(), right.view(), first, count, &sums);
        for (int b = 0; b < kPsParameterBands; b++) {
            const double scale = static_cast<double>(std::sqrt(sumL[b] * sumR[b]));
            ASSERT_GT(scale, 0.0);
            EXPECT_NEAR(sums.left[b], static_cast<double>(sumL[b]), 1e-12 * scale) << "band " << b;
            EXPECT_NEAR(sums.right[b], static_cast<double>(sumR[b]), 1e-12 * scale) << "band " << b;
            EXPECT_NEAR(sums.cross[b], static_cast<double>(cross[b]), 1e-12 * scale)
                << "band " << b << ", rows " << first << " + " << count;
        }
    }
}

} // namespace
