#include "ps/ps_downmix.h"

#include <algorithm>
#include <cmath>

#include "dsp/dsp_kernels.h"

namespace {

// Energies below this (16-bit scale, summed over a frame or band) keep the
// gain.
constexpr double kSilence = 1e-3;

struct PairSums {
    double pair = 0.0, sum = 0.0;
};

// The pair's mean energy and that of the plain downmix at one slot and band.
void addSlot(const PsSlotRows &l, const PsSlotRows &r, int row, int band, PairSums *s) {
    const double lr = l.re[row][band], li = l.im[row][band];
    const double rr = r.re[row][band], ri = r.im[row][band];
    s->pair += 0.5 * (lr * lr + li * li + rr * rr + ri * ri);
    const double mr = 0.5 * (lr + rr), mi = 0.5 * (li + ri);
    s->sum += mr * mr + mi * mi;
}

} // namespace

double psDownmixGain(double pair, double sum, double previous) {
    if (pair <= kSilence) return previous;
    if (sum <= kSilence) return kPsLargestDownmixGain;
    return std::clamp(std::sqrt(pair / sum), 1.0, kPsLargestDownmixGain);
}

void resetPsDownmix(PsDownmix *downmix) {
    downmix->gain = 1.0;
}

void downmixPsFrame(PsDownmix *downmix, const double *left, const double *right, int count,
                    double gain, double *mono) {
    const double from = downmix->gain;
    for (int i = 0; i < count; i++) {
        const double g = from + (gain - from) * (i + 1) / count;
        mono[i] = g * 0.5 * (left[i] + right[i]);
    }
    downmix->gain = gain;
}

double psCoreGain(const PsSlotRows &left, const PsSlotRows &right, int first, int count,
                  int topBand, double previous) {
    PairSums s;
    for (int row = first; row < first + count; row++)
        for (int band = 0; band < topBand; band++) addSlot(left, right, row, band, &s);
    return psDownmixGain(s.pair, s.sum, previous);
}

void downmixPsSlots(const PsSlotRows &left, const PsSlotRows &right, int first, int count,
                    int firstBand, double (*monoRe)[kQmfBands], double (*monoIm)[kQmfBands]) {
    // The bands' energies side by side through the kernel table (one band
    // at a time down the rows took 3 % of HE-AAC v2's time), each band's
    // sums in the order of addSlot.
    const DspKernels &kernels = dspKernels();
    const int half = count / 2, bands = kQmfBands - firstBand;
    for (int which = 0; which < 2; which++) {
        const int from = first + which * half, to = which == 0 ? first + half : first + count;
        double pair[kQmfBands], sum[kQmfBands], g[kQmfBands];
        kernels.pairDownmixEnergies(&left.re[from][firstBand], &left.im[from][firstBand],
                                    &right.re[from][firstBand], &right.im[from][firstBand],
                                    kQmfBands, to - from, bands, pair, sum);
        for (int b = 0; b < bands; b++) g[b] = psDownmixGain(pair[b], sum[b], 1.0);
        for (int row = from; row < to; row++)
            for (int b = 0; b < bands; b++) {
                const int band = firstBand + b;
                monoRe[row][band] = g[b] * 0.5 * (left.re[row][band] + right.re[row][band]);
                monoIm[row][band] = g[b] * 0.5 * (left.im[row][band] + right.im[row][band]);
            }
    }
}
