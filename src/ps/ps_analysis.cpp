#include "ps/ps_analysis.h"

#include <cmath>
#include <complex>
#include <cstring>

#include "core/constants.h"
#include "core/portable_math.h"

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

// The eight-way split of QMF band 0: output q is the 13-tap filter
// g[j] exp(2 pi i (q + 1/2) n / 8), n = j - 6 the tap's offset from the
// centre. The modulation at n - 8 is the negative of that at n, so the
// windowed samples fold into eight sums u[r] (those at n < 0 negated and
// added at r = n + 8), and output q = sum_r u[r] exp(2 pi i (q + 1/2) r / 8).
struct EightSplit {
    double re[kEightSplit][kEightSplit], im[kEightSplit][kEightSplit]; // [q][r]
};

EightSplit buildEightSplit() {
    EightSplit m;
    for (int q = 0; q < kEightSplit; q++)
        for (int r = 0; r < kEightSplit; r++) {
            const double phase = 2.0 * kPi * (q + 0.5) * r / kEightSplit;
            m.re[q][r] = portableCos(phase);
            m.im[q][r] = portableSin(phase);
        }
    return m;
}

const EightSplit &eightSplit() {
    static const EightSplit m = buildEightSplit();
    return m;
}

void splitEight(const PsChannelSlots &s, int row, Complex *q) {
    double ur[kEightSplit] = {}, ui[kEightSplit] = {};
    for (int j = 0; j < kPsHybridTaps; j++) {
        const int n = j - kPsHybridReach;
        const int r = n >= 0 ? n : n + kEightSplit;
        const double g = n >= 0 ? kPsHybridEightTaps[j] : -kPsHybridEightTaps[j];
        ur[r] += g * s.re[row - n][0];
        ui[r] += g * s.im[row - n][0];
    }
    const EightSplit &m = eightSplit();
    for (int k = 0; k < kEightSplit; k++) {
        double re = 0.0, im = 0.0;
        for (int r = 0; r < kEightSplit; r++) {
            re += ur[r] * m.re[k][r] - ui[r] * m.im[k][r];
            im += ur[r] * m.im[k][r] + ui[r] * m.re[k][r];
        }
        q[k] = {re, im};
    }
}

// The two halves of QMF band `band`: the low-pass filter h[j] and the
// high-pass h[j] (-1)^n share the products, summed apart for even and odd
// offsets n = j - 6 from the centre.
void splitTwo(const PsChannelSlots &s, int row, int band, Complex *low, Complex *high) {
    double evenRe = 0.0, evenIm = 0.0, oddRe = 0.0, oddIm = 0.0;
    for (int j = 0; j < kPsHybridTaps; j++) {
        const int n = j - kPsHybridReach;
        const double h = kPsHybridTwoTaps[j];
        if (n % 2 == 0) {
            evenRe += h * s.re[row - n][band];
            evenIm += h * s.im[row - n][band];
        } else {
            oddRe += h * s.re[row - n][band];
            oddIm += h * s.im[row - n][band];
        }
    }
    *low = {evenRe + oddRe, evenIm + oddIm};
    *high = {evenRe - oddRe, evenIm - oddIm};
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
    Complex q[kEightSplit];
    splitEight(s, row, q);
    SplitSlot out = {};
    const int order[6][2] = {{6, -1}, {7, -1}, {0, -1}, {1, -1}, {2, 5}, {3, 4}};
    for (int k = 0; k < 6; k++) {
        out.sub[k][0] = q[order[k][0]];
        if (order[k][1] >= 0) out.sub[k][1] = q[order[k][1]];
    }
    splitTwo(s, row, 1, &out.sub[7][0], &out.sub[6][0]);
    splitTwo(s, row, 2, &out.sub[8][0], &out.sub[9][0]);
    return out;
}

void accumulate(PsBandSums *sums, int band, Complex l, Complex r) {
    sums->left[band] += std::norm(l);
    sums->right[band] += std::norm(r);
    sums->cross[band] += l.real() * r.real() + l.imag() * r.imag(); // Re(l conj(r))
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
