#include "ps/ps_parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/portable_math.h"

namespace {

// Energies below this (on the 16-bit scale, summed over a band and slots)
// are silence: equal channels, fully coherent.
constexpr double kSilence = 1e-6;

// The grid index nearest to `value` in a table that runs monotonically.
int nearestIndex(const double *grid, int steps, double value) {
    int best = 0;
    for (int i = 1; i < steps; i++)
        if (std::fabs(grid[i] - value) < std::fabs(grid[best] - value)) best = i;
    return best;
}

PsBandSums sumOf(const PsBandSums &a, const PsBandSums &b) {
    PsBandSums s;
    for (int i = 0; i < kPsParameterBands; i++) {
        s.left[i] = a.left[i] + b.left[i];
        s.right[i] = a.right[i] + b.right[i];
        s.cross[i] = a.cross[i] + b.cross[i];
    }
    return s;
}

} // namespace

int quantizePsIid(double left, double right) {
    if (left < kSilence && right < kSilence) return 0;
    const double db = 10.0 * std::log10((left + kSilence) / (right + kSilence));
    const int step = nearestIndex(kPsIidGridDb, kPsIidSteps, std::fabs(db));
    return db < 0 ? -step : step;
}

int quantizePsIcc(double left, double right, double cross) {
    // A channel beyond the largest intensity difference below the other is
    // silence to a decoder: its correlation is noise, and coherence keeps the
    // louder channel free of the decoder's decorrelated signal.
    static const double weakest = portablePow(10.0, -kPsIidGridDb[kPsLargestIid] / 10.0);
    if (std::min(left, right) <= weakest * std::max(left, right) || left < kSilence ||
        right < kSilence)
        return 0;
    const double rho = std::clamp(cross / std::sqrt(left * right), -1.0, 1.0);
    return nearestIndex(kPsIccGrid, kPsIccSteps, rho);
}

void setPsEnvelope(const PsBandSums &sums, int e, PsFrame *frame) {
    for (int b = 0; b < kPsParameterBands; b++) {
        frame->iid[e][b] = quantizePsIid(sums.left[b], sums.right[b]);
        frame->icc[e][b] = quantizePsIcc(sums.left[b], sums.right[b], sums.cross[b]);
    }
}

void choosePsEnvelopes(const PsBandSums &first, const PsBandSums &second, PsFrame *frame) {
    setPsEnvelope(first, 0, frame);
    setPsEnvelope(second, 1, frame);
    int largest = 0;
    for (int b = 0; b < kPsParameterBands; b++) {
        largest = std::max(largest, std::abs(frame->iid[0][b] - frame->iid[1][b]));
        largest = std::max(largest, std::abs(frame->icc[0][b] - frame->icc[1][b]));
    }
    if (largest >= kPsSplitSteps) {
        frame->envelopeCount = 2;
        return;
    }
    frame->envelopeCount = 1;
    setPsEnvelope(sumOf(first, second), 0, frame);
}
