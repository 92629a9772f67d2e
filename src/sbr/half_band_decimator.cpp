#include "sbr/half_band_decimator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/constants.h"
#include "core/portable_math.h"
#include "dsp/dsp_kernels.h"

namespace {

// Passband edge as a share of the input rate: just below the new Nyquist
// frequency (0.25), so that the core codes everything up to its top band
// while aliases stay below the window's stopband.
constexpr double kCutoff = 0.23;
// Kaiser window shape: about 90 dB of stopband attenuation.
constexpr double kKaiserBeta = 9.0;

double besselI0(double x) {
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; k++) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace

void initHalfBandDecimator(HalfBandDecimator *d) {
    double total = 0.0;
    for (int n = 0; n < kHalfBandTaps; n++) {
        const double m = n - kHalfBandDelay;
        const double sinc = m == 0 ? 2.0 * kCutoff : portableSin(kTwoPi * kCutoff * m) / (kPi * m);
        const double r = m / kHalfBandDelay;
        const double window =
            besselI0(kKaiserBeta * std::sqrt(1.0 - r * r)) / besselI0(kKaiserBeta);
        d->taps[n] = sinc * window;
        total += d->taps[n];
    }
    for (double &t : d->taps) t /= total; // unit gain at 0 Hz
    std::memset(d->history, 0, sizeof d->history);
}

namespace {

// The filter in its two phases: output j weighs the even input samples with
// the even taps and the odd samples with the odd taps, so each phase is a
// plain convolution over consecutive values, which the kernel table's
// halfBandPhases runs several outputs at once as vector operations (built
// for the baseline's two-lane vectors only, the filter took 147 instructions
// an input sample; 45 with the table's AVX2 kernel). Both phases are symmetric (the taps are), so the two samples
// that share a tap are added before the product.
constexpr int kHistory = kHalfBandTaps - 1;
constexpr int kPhaseHistory = kHistory / 2; // earlier samples of each phase an output reads
constexpr int kPairs = kPhaseHistory / 2;   // shared taps in each phase
constexpr int kChunk = 256;                 // outputs filtered per pass over the phases

} // namespace

void decimateHalfBand(HalfBandDecimator *d, const double *input, int count, double *output) {
    // Output j is the filtered input around sample 2j - kHalfBandDelay. The
    // phases hold the history's last 64 samples of each, then up to a
    // chunk of the block's.
    const DspKernels &kernels = dspKernels();
    double even[kPhaseHistory + kChunk], odd[kPhaseHistory + kChunk];
    for (int i = 0; i < kPhaseHistory; i++) {
        even[i] = d->history[2 * i];
        odd[i] = d->history[2 * i + 1];
    }
    const int outputs = count / 2;
    for (int done = 0; done < outputs;) {
        const int n = std::min(kChunk, outputs - done);
        for (int i = 0; i < n; i++) {
            even[kPhaseHistory + i] = input[2 * (done + i)];
            odd[kPhaseHistory + i] = input[2 * (done + i) + 1];
        }
        kernels.halfBandPhases(d->taps, even, odd, kPairs, n, output + done);
        std::memmove(even, even + n, kPhaseHistory * sizeof(double));
        std::memmove(odd, odd + n, kPhaseHistory * sizeof(double));
        done += n;
    }
    for (int i = 0; i < kPhaseHistory; i++) {
        d->history[2 * i] = even[i];
        d->history[2 * i + 1] = odd[i];
    }
}
