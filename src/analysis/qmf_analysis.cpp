// The analysis of one slot: the 640 newest samples windowed and folded into
// 128 taps f[n] (tap 0 the newest), then modulated into 64 bands
//
//   X(k) = sum_{n<128} f[n] exp(i pi (k + 1/2)(2n - 1/2) / 128),  k < 64.
//
// The modulation runs as one 64-point complex FFT. With the phase written
// as 2 pi (k + 1/2) n / 128 - pi (2k + 1) / 512,
//
//   X(k) = a_k C(k),  a_k = exp(-i pi (2k + 1) / 512),
//   C(k) = sum_n f[n] exp(2 pi i (k + 1/2) n / 128).
//
// Split into even and odd taps, C(k) = E(k) + w_k O(k), w_k = exp(i pi
// (2k + 1) / 128), where E and O are the same sums over 64 points of the
// real sequences f[2m] and f[2m + 1]. Both come from one complex sum: for
// z[m] = (f[2m] + i f[2m + 1]) exp(i pi m / 64) (the rotation before),
//
//   Z(k) = sum_{m<64} z[m] exp(2 pi i k m / 64) = E(k) + i O(k),
//
// and, as E and O have real inputs, E(63 - k) = conj(E(k)) and likewise
// for O, so conj(Z(63 - k)) = E(k) - i O(k). Solving for E and O,
//
//   X(k) = P_k Z(k) + Q_k conj(Z(63 - k)),  P_k = (a_k - i b_k) / 2,
//   Q_k = (a_k + i b_k) / 2,  b_k = a_k w_k = exp(3 i pi (2k + 1) / 512).
//
// Z has the positive exponent; the kernels compute the negative one, and
// exchanging real and imaginary parts before and after turns one into the
// other. About 2,000 operations a slot instead of the 16,384 products of
// the direct sums, and the window is read in place from the input.
#include "analysis/qmf_analysis.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/portable_math.h"
#include "dsp/dsp_kernels.h"
#include "dsp/fft_passes.h"

namespace {

constexpr int kFoldedTaps = 2 * kQmfBands; // the window folded into 128 taps
static_assert(kQmfWindowLength == 5 * kFoldedTaps, "five blocks of 128 samples");
constexpr int kFftLog = 6;

// The bands of one slot from its folded taps (see the top of the file).
void modulate(const QmfTables *t, const DspKernels &kernels, const double *reversed, double *re,
              double *im) {
    // The FFT's real and imaginary arrays exchanged: zi holds Re z, zr Im z.
    // Point a of the FFT's input is z[m], m = a bit-reversed: its taps
    // f[2m] = reversed[127 - 2m] and f[2m + 1] right below.
    double zr[kQmfBands], zi[kQmfBands];
    kernels.rotateGathered(reversed, t->rotationTap, t->rotationRe, t->rotationIm, zi, zr,
                           kQmfBands);
    fftRunPasses(kernels, zr, zi, kFftLog, t->fftTwiddles);
    // Z(k) = zi[k] + i zr[k], combined with conj Z(63 - k).
    kernels.combineMirrored(zi, zr, t->directRe, t->directIm, t->mirroredRe, t->mirroredIm, re,
                            im, kQmfBands);
}

void buildModulation(QmfTables *t) {
    for (int m = 0; m < kQmfBands; m++) {
        // Bit reversal swaps m and the FFT's point a both ways.
        const int a = fftBitReverse(m, kFftLog);
        t->rotationTap[a] = kFoldedTaps - 1 - 2 * m;
        // exp(i pi m / 64): m / 128 of a turn.
        sinCosTurns(m, 2 * kQmfBands, &t->rotationIm[a], &t->rotationRe[a]);
    }
    for (int k = 0; k < kQmfBands; k++) {
        // a = -pi (2k + 1) / 512 and b = 3 pi (2k + 1) / 512, as turns; the
        // sums in double-double, each rounded once (halving is exact).
        DoubleDouble sinA, cosA, sinB, cosB;
        sinCosTurnsDd(-(2 * k + 1), 1024, &sinA, &cosA);
        sinCosTurnsDd(3 * (2 * k + 1), 1024, &sinB, &cosB);
        const DoubleDouble minusSinB = {-sinB.hi, -sinB.lo}, minusCosB = {-cosB.hi, -cosB.lo};
        // a - i b and a + i b, halved, with a and b on the unit circle.
        t->directRe[k] = ddRound(ddAdd(cosA, sinB)) / 2;
        t->directIm[k] = ddRound(ddAdd(sinA, minusCosB)) / 2;
        t->mirroredRe[k] = ddRound(ddAdd(cosA, minusSinB)) / 2;
        t->mirroredIm[k] = ddRound(ddAdd(sinA, cosB)) / 2;
    }
    if (fftPassTwiddleCount(kFftLog) != kQmfFftTwiddles) {
        std::fputs("qmf: the 64-point FFT's twiddles do not fit their table\n", stderr);
        std::abort();
    }
    fftWritePassTwiddles(t->fftTwiddles, kFftLog);
}

} // namespace

void buildQmfTables(QmfTables *tables) {
    for (int p = 0; p < kQmfWindowLength; p++)
        tables->window[p] = kQmfWindow[kQmfWindowLength - 1 - p];
    buildModulation(tables);
}

void resetQmfState(QmfState *state) {
    std::memset(state->history, 0, sizeof state->history);
}

void qmfAnalyse(const QmfTables *tables, QmfState *state, const double *input, int slots,
                double (*re)[kQmfBands], double (*im)[kQmfBands]) {
    const DspKernels &kernels = dspKernels();
    const int total = slots * kQmfSlotLength;
    // The windows of the first nine slots reach back into the history: they
    // are read from the history joined to the start of the input. The later
    // ones lie wholly in the input and are read where they are.
    double joined[2 * kQmfHistoryLength];
    const int head = std::min(total, kQmfHistoryLength);
    std::memcpy(joined, state->history, sizeof state->history);
    std::memcpy(joined + kQmfHistoryLength, input, head * sizeof(double));
    double reversed[kFoldedTaps];
    for (int slot = 0; slot < slots; slot++) {
        const int end = (slot + 1) * kQmfSlotLength; // input samples up to this slot's end
        const double *oldest = end >= kQmfWindowLength ? input + end - kQmfWindowLength
                                                       : joined + end - kQmfSlotLength;
        // reversed[q] = f[127 - q], the sum of the windowed samples q + 128 j.
        kernels.foldWindow5(tables->window, oldest, kFoldedTaps, reversed);
        modulate(tables, kernels, reversed, re[slot], im[slot]);
    }
    const double *kept =
        total >= kQmfHistoryLength ? input + total - kQmfHistoryLength : joined + total;
    std::memmove(state->history, kept, sizeof state->history);
}

int advanceQmfRows(double (*re)[kQmfBands], double (*im)[kQmfBands], int first, int rows,
                   int capacity, int step) {
    const int next = first + step;
    if (next + rows <= capacity) return next;
    std::memmove(re[0], re[next], (rows - step) * sizeof re[0]);
    std::memmove(im[0], im[next], (rows - step) * sizeof im[0]);
    return 0;
}
