// QMF analysis: the fast modulation against the direct sums of the
// windowed, folded history, over many slots handed over in chunks of
// every shape (so the history carried from call to call is checked too),
// and a tone's energy in the band that holds its frequency.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "analysis/qmf_analysis.h"
#include "support/signals.h"

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

struct Bands {
    std::vector<double> re, im; // slot-major, 64 bands a slot
};

// The analysis written out: the 640 newest samples (zeros before the start)
// windowed, folded to 128 taps, and every band summed directly, in long
// double.
Bands directAnalysis(const std::vector<double> &x, int slots) {
    Bands out{std::vector<double>(slots * kQmfBands), std::vector<double>(slots * kQmfBands)};
    for (int s = 0; s < slots; s++) {
        const long newest = (s + 1L) * kQmfSlotLength - 1;
        long double folded[2 * kQmfBands];
        for (int n = 0; n < 2 * kQmfBands; n++) {
            folded[n] = 0;
            for (int tap = n; tap < kQmfWindowLength; tap += 2 * kQmfBands)
                if (newest - tap >= 0) folded[n] += x[newest - tap] * (long double)kQmfWindow[tap];
        }
        for (int k = 0; k < kQmfBands; k++) {
            long double r = 0, i = 0;
            for (int n = 0; n < 2 * kQmfBands; n++) {
                const long double phase = kPiL * (k + 0.5L) * (2 * n - 0.5L) / (2 * kQmfBands);
                r += folded[n] * std::cos(phase);
                i += folded[n] * std::sin(phase);
            }
            out.re[s * kQmfBands + k] = static_cast<double>(r);
            out.im[s * kQmfBands + k] = static_cast<double>(i);
        }
    }
    return out;
}

// The fast analysis of the slots of x, handed over `chunk` slots a call.
Bands fastAnalysis(const QmfTables &tables, const std::vector<double> &x, int slots, int chunk) {
    Bands out{std::vector<double>(slots * kQmfBands), std::vector<double>(slots * kQmfBands)};
    QmfState state;
    resetQmfState(&state);
    for (int s = 0; s < slots; s += chunk) {
        const int n = std::min(chunk, slots - s);
        qmfAnalyse(&tables, &state, x.data() + s * kQmfSlotLength, n,
                   reinterpret_cast<double(*)[kQmfBands]>(out.re.data() + s * kQmfBands),
                   reinterpret_cast<double(*)[kQmfBands]>(out.im.data() + s * kQmfBands));
    }
    return out;
}

std::unique_ptr<QmfTables> tables() {
    auto t = std::make_unique<QmfTables>();
    buildQmfTables(t.get());
    return t;
}

TEST(QmfAnalysis, MatchesTheDirectSumsInChunksOfEveryShape) {
    constexpr int kSlots = 96;
    const auto t = tables();
    const std::vector<double> x = testsig::noise(kSlots * kQmfSlotLength, 30000.0, 17);
    const Bands reference = directAnalysis(x, kSlots);
    double scale = 0;
    for (size_t i = 0; i < reference.re.size(); i++)
        scale = std::max({scale, std::fabs(reference.re[i]), std::fabs(reference.im[i])});
    ASSERT_GT(scale, 1000.0);
    // One slot a call, fewer than the window's reach, just past it, a frame,
    // and all at once.
    for (int chunk : {1, 5, 9, 10, kQmfSlotsPerFrame, kSlots}) {
        const Bands fast = fastAnalysis(*t, x, kSlots, chunk);
        double worst = 0;
        int worstAt = 0;
        for (size_t i = 0; i < fast.re.size(); i++) {
            const double e = std::max(std::fabs(fast.re[i] - reference.re[i]),
                                      std::fabs(fast.im[i] - reference.im[i]));
            if (e > worst) worst = e, worstAt = static_cast<int>(i);
        }
        EXPECT_LT(worst / scale, 1e-10) << "chunks of " << chunk << " slots, worst at slot "
                                        << worstAt / kQmfBands << " band " << worstAt % kQmfBands;
    }
}

TEST(QmfAnalysis, ToneLandsInItsBand) {
    // Band k covers (k, k + 1) * rate / 128; a tone at the centre of a band
    // leaves the others at least 40 dB below once the window is full.
    const auto t = tables();
    constexpr int kSlots = 40;
    for (int band : {0, 3, 31, 50, 63}) {
        const double rate = 128.0;
        const std::vector<double> x =
            testsig::sine(kSlots * kQmfSlotLength, band + 0.5, rate, 10000.0);
        const Bands fast = fastAnalysis(*t, x, kSlots, kQmfSlotsPerFrame);
        std::vector<double> energy(kQmfBands, 0.0);
        for (int s = 20; s < kSlots; s++)
            for (int k = 0; k < kQmfBands; k++) {
                const double r = fast.re[s * kQmfBands + k], i = fast.im[s * kQmfBands + k];
                energy[k] += r * r + i * i;
            }
        const int loudest =
            static_cast<int>(std::max_element(energy.begin(), energy.end()) - energy.begin());
        EXPECT_EQ(loudest, band);
        for (int k = 0; k < kQmfBands; k++) {
            if (std::abs(k - band) <= 1) continue;
            EXPECT_LT(energy[k], energy[band] * 1e-4)
                << "tone in band " << band << ", leak into band " << k;
        }
    }
}

} // namespace
