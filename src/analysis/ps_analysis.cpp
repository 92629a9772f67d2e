#include "analysis/ps_analysis.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "core/constants.h"

namespace {

using Complex = std::complex<double>;

constexpr int kEightSplit = 8;
// Hybrid sub-bands that the split QMF bands 0, 1 and 2 give, and the first
// sub-band that is a whole QMF band (QMF band 3).
constexpr int kSplitSubbands = 10;
constexpr int kFirstWholeQmfBand = 3;

Complex slotValue(const PsChannelSlots &s, int row, int band) {
    return {s.re[row][band], s.im[row][band]};
}

// One output of a 13-tap filter centred on `row` of QMF band `band`.
Complex filterAt(const PsChannelSlots &s, int row, int band, const Complex *taps) {
    Complex sum = 0.0;
    for (int j = 0; j < kPsHybridTaps; j++)
        sum += taps[j] * slotValue(s, row + kPsHybridReach - j, band);
    return sum;
}

struct HybridFilters {
    Complex eight[kEightSplit][kPsHybridTaps]; // modulated to (q + 0.5) / 8 of the band
    Complex low[kPsHybridTaps], high[kPsHybridTaps];
};

HybridFilters buildFilters() {
    HybridFilters f;
    for (int q = 0; q < kEightSplit; q++)
        for (int j = 0; j < kPsHybridTaps; j++)
            f.eight[q][j] =
                kPsHybridEightTaps[j] *
                std::polar(1.0, 2.0 * kPi * (q + 0.5) * (j - kPsHybridReach) / kEightSplit);
    for (int j = 0; j < kPsHybridTaps; j++) {
        f.low[j] = kPsHybridTwoTaps[j];
        f.high[j] = ((j - kPsHybridReach) % 2 == 0 ? 1.0 : -1.0) * kPsHybridTwoTaps[j];
    }
    return f;
}

const HybridFilters &filters() {
    static const HybridFilters f = buildFilters();
    return f;
}

// The ten split sub-bands of one slot, in hybrid order: QMF band 0's outputs
// 6, 7, 0, 1, 2 + 5, 3 + 4 (mirror pairs 2/5 and 3/4 merged by energy, so
// they are kept apart here and summed by the caller), then the halves of
// bands 1 and 2 from low to high frequency. Band 1's spectrum is mirrored
// in the QMF domain, so its low half is what the high-pass filter passes.
struct SplitSlot {
    Complex sub[kSplitSubbands][2]; // second entry: the merged partner (or 0)
};

SplitSlot splitSlot(const PsChannelSlots &s, int row) {
    const HybridFilters &f = filters();
    Complex q[kEightSplit];
    for (int k = 0; k < kEightSplit; k++) q[k] = filterAt(s, row, 0, f.eight[k]);
    SplitSlot out = {};
    const int order[6][2] = {{6, -1}, {7, -1}, {0, -1}, {1, -1}, {2, 5}, {3, 4}};
    for (int k = 0; k < 6; k++) {
        out.sub[k][0] = q[order[k][0]];
        if (order[k][1] >= 0) out.sub[k][1] = q[order[k][1]];
    }
    out.sub[6][0] = filterAt(s, row, 1, f.high);
    out.sub[7][0] = filterAt(s, row, 1, f.low);
    out.sub[8][0] = filterAt(s, row, 2, f.low);
    out.sub[9][0] = filterAt(s, row, 2, f.high);
    return out;
}

void accumulate(PsBandSums *sums, int band, Complex l, Complex r) {
    sums->left[band] += std::norm(l);
    sums->right[band] += std::norm(r);
    sums->cross[band] += (l * std::conj(r)).real();
}

} // namespace

void measurePsBands(const PsChannelSlots &left, const PsChannelSlots &right, int first, int count,
                    PsBandSums *sums) {
    std::memset(sums, 0, sizeof *sums);
    for (int row = first; row < first + count; row++) {
        const SplitSlot l = splitSlot(left, row), r = splitSlot(right, row);
        for (int k = 0; k < kSplitSubbands; k++)
            for (int m = 0; m < 2; m++)
                accumulate(sums, kPsBandOfSubband[k], l.sub[k][m], r.sub[k][m]);
        for (int qmf = kFirstWholeQmfBand; qmf < kQmfBands; qmf++)
            accumulate(sums, kPsBandOfSubband[qmf - kFirstWholeQmfBand + kSplitSubbands],
                       slotValue(left, row, qmf), slotValue(right, row, qmf));
    }
}
