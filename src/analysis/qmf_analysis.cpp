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
constexpr int kFolds = kQmfWindowLength / kFoldedTaps;
constexpr int kFftLog = 6;

// Windows the 640 samples from `oldest` on (newest last) and folds them:
// reversed[q] = f[127 - q], the sum of the windowed samples q + 128 j.
// One pass over the taps with the five products summed in a register.
void foldWindowed(const double *window, const double *oldest, double *reversed) {
    static_assert(kFolds == 5, "five blocks of 128 samples");
    constexpr int b = kFoldedTaps;
    for (int q = 0; q < kFoldedTaps; q++)
        reversed[q] = oldest[q] * window[q] + oldest[q + b] * window[q + b] +
                      oldest[q + 2 * b] * window[q + 2 * b] +
                      oldest[q + 3 * b] * window[q + 3 * b] + oldest[q + 4 * b] * window[q + 4 * b];
}

// The bands of one slot from its folded taps (see the top of the file).
void modulate(const QmfTables *t, const DspKernels &kernels, const double *reversed, double *re,
              double *im) {
    // The FFT's real and imaginary arrays exchanged: zi holds Re z, zr Im z.
    double zr[kQmfBands], zi[kQmfBands];
    for (int m = 0; m < kQmfBands; m++) {
        const double even = reversed[kFoldedTaps - 1 - 2 * m];
        const double odd = reversed[kFoldedTaps - 2 - 2 * m];
        const int at = t->bitReversed[m];
        zi[at] = even * t->preRe[m] - odd * t->preIm[m];
        zr[at] = even * t->preIm[m] + odd * t->preRe[m];
    }
    fftRunPasses(kernels, zr, zi, kFftLog, t->fftTwiddles);
    for (int k = 0; k < kQmfBands; k++) {
        const double ar = zi[k], ai = zr[k];                                  // Z(k)
        const double br = zi[kQmfBands - 1 - k], bi = -zr[kQmfBands - 1 - k]; // conj Z(63-k)
        re[k] = t->directRe[k] * ar - t->directIm[k] * ai + t->mirroredRe[k] * br -
                t->mirroredIm[k] * bi;
        im[k] = t->directRe[k] * ai + t->directIm[k] * ar + t->mirroredRe[k] * bi +
                t->mirroredIm[k] * br;
    }
}

void buildModulation(QmfTables *t) {
    for (int m = 0; m < kQmfBands; m++) {
        t->bitReversed[m] = static_cast<uint8_t>(fftBitReverse(m, kFftLog));
        // exp(i pi m / 64): m / 128 of a turn.
        sinCosTurns(m, 2 * kQmfBands, &t->preIm[m], &t->preRe[m]);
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
        foldWindowed(tables->window, oldest, reversed);
        modulate(tables, kernels, reversed, re[slot], im[slot]);
    }
    const double *kept =
        total >= kQmfHistoryLength ? input + total - kQmfHistoryLength : joined + total;
    std::memmove(state->history, kept, sizeof state->history);
}
