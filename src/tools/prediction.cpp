// Backward-adaptive prediction of the Main object type. Every spectral line of
// a long block has a second-order lattice predictor that adapts from the
// reconstructed values of earlier frames only, so a decoder runs the same
// predictors without side information beyond one flag per band and a periodic
// reset of one group of predictors.
//
// The predictor arithmetic is that of the standard's decoder: single
// precision, with the state rounded to 16-bit floats (sign, exponent and seven
// mantissa bits) after every update. The encoder must keep exactly the state
// a decoder keeps, or the two drift apart.
#include "tools/prediction.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "core/constants.h"
#include "core/encoder_instance.h"

namespace {

constexpr int kSignalledFlags = 49; // flags cleared above the prediction bands
constexpr int kResetGroups = 30;
constexpr int kCounterWrap = 248; // the counter runs 8 .. 247
constexpr int kCounterRestart = 8;
constexpr int kResetPeriod = 8;

constexpr float kAlpha = 0.90625f; // 29/32, forgetting factor of the estimates
constexpr float kA = 0.953125f;    // 61/64, attenuation of the lattice states
constexpr float kB = 0.953125f;    // 61/64, attenuation of the coefficients
// Coefficients are used once an energy estimate is above this value (the reset
// value of the estimates is 1, so a freshly reset predictor predicts zero).
constexpr float kMinEnergy = 1.0f;
constexpr double kGainFloor = 1e-20;
constexpr double kMinSavingBits = 50.0;

uint32_t bitsOf(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

float floatOf(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

// 16-bit float rounding of the predictor: truncation, rounding half up, and
// rounding half to even, all on the upper 16 bits of the single-precision
// pattern.
float truncate16(float f) {
    return floatOf(bitsOf(f) & 0xFFFF0000u);
}

float round16(float f) {
    return floatOf((bitsOf(f) + 0x00008000u) & 0xFFFF0000u);
}

float roundEven16(float f) {
    const uint32_t u = bitsOf(f);
    return floatOf((u + 0x00007FFFu + ((u >> 16) & 1u)) & 0xFFFF0000u);
}

void resetLine(PredictorState &st, int k) {
    st.k1[k] = st.k2[k] = 0.0;
    st.r0[k] = st.r1[k] = 0.0;
    st.corr0[k] = st.corr1[k] = 0.0;
    st.energy0[k] = st.energy1[k] = 1.0;
}

// One lattice update with the reconstructed value x, using the coefficient k1
// of the frame that predicted x.
void updateLine(PredictorState &st, int k, float x) {
    const float k1 = static_cast<float>(st.k1[k]);
    const float r0 = static_cast<float>(st.r0[k]);
    const float r1 = static_cast<float>(st.r1[k]);
    const float e0 = x;
    const float e1 = e0 - k1 * r0;
    st.corr1[k] = truncate16(kAlpha * static_cast<float>(st.corr1[k]) + r1 * e1);
    st.energy1[k] =
        truncate16(kAlpha * static_cast<float>(st.energy1[k]) + 0.5f * (r1 * r1 + e1 * e1));
    st.corr0[k] = truncate16(kAlpha * static_cast<float>(st.corr0[k]) + r0 * e0);
    st.energy0[k] =
        truncate16(kAlpha * static_cast<float>(st.energy0[k]) + 0.5f * (r0 * r0 + e0 * e0));
    st.r1[k] = truncate16(kA * (r0 - k1 * e0));
    st.r0[k] = truncate16(kA * e0);
}

// Coefficients from the current estimates, and the prediction of this frame.
double predictLine(PredictorState &st, int k) {
    const float energy0 = static_cast<float>(st.energy0[k]);
    const float energy1 = static_cast<float>(st.energy1[k]);
    const float k1 =
        energy0 > kMinEnergy ? static_cast<float>(st.corr0[k]) * roundEven16(kB / energy0) : 0.0f;
    const float k2 =
        energy1 > kMinEnergy ? static_cast<float>(st.corr1[k]) * roundEven16(kB / energy1) : 0.0f;
    st.k1[k] = k1;
    st.k2[k] = k2;
    return round16(k1 * static_cast<float>(st.r0[k]) + k2 * static_cast<float>(st.r1[k]));
}

// Band starts of the first `bands` bands (accumulated widths); returns the
// number of bands that fit into the spectrum.
int bandStarts(const int *bandWidths, int bands, int *offsets) {
    if (bands > kMaxCodedBands) bands = kMaxCodedBands;
    if (bands < 0) bands = 0;
    offsets[0] = 0;
    for (int b = 0; b < bands; b++) {
        const int width = bandWidths[b] > 0 ? bandWidths[b] : 0;
        if (offsets[b] + width > kBlockLength) return b;
        offsets[b + 1] = offsets[b] + width;
    }
    return bands;
}

void markResetGroup(PredictorState &st, int group) {
    for (int k = group - 1; k < kBlockLength; k += kResetGroups) st.resetFlag[k] = 1;
}

// Own decision over bands 0..bands-1 against the spectrum: prediction is kept
// in a band when it lowers the band's energy; it is signalled when the
// estimated saving reaches the side-information threshold.
void decideBands(PredictorState &st, const double *spectrum, const int *offsets, int bands) {
    double saving = 0.0;
    for (int b = 0; b < bands; b++) {
        double energy = 0.0, residual = 0.0;
        for (int k = offsets[b]; k < offsets[b + 1]; k++) {
            const double d = spectrum[k] - st.predicted[k];
            energy += spectrum[k] * spectrum[k];
            residual += d * d;
        }
        double gain = 0.0;
        if (energy != 0.0) gain = -10.0 * std::log10(std::fmax(residual, kGainFloor) / energy);
        if (gain > 0.0) {
            st.predictionUsed[b] = 1;
            saving += gain / kDecibelsPerBit * (offsets[b + 1] - offsets[b]);
        } else {
            st.predictionUsed[b] = 0;
            for (int k = offsets[b]; k < offsets[b + 1]; k++) st.predicted[k] = 0.0;
        }
    }
    for (int k = offsets[bands]; k < kBlockLength; k++) st.predicted[k] = 0.0;
    for (int b = bands; b < kSignalledFlags; b++) st.predictionUsed[b] = 0;
    st.predictionPresent = saving >= kMinSavingBits;
    if (!st.predictionPresent)
        for (int k = 0; k < kBlockLength; k++) st.predicted[k] = 0.0;
}

// The second channel of a pair that shares the leading channel's ics_info:
// the decoder applies the leading channel's flags to it, so its prediction is
// kept exactly in the bands the leading channel chose.
void followLeader(PredictorState &st, const ChannelCoder &leader, ChannelCoder &coder,
                  const int *offsets, int bands) {
    CopyPredInfo(&coder, &leader);
    if (!st.predictionPresent) {
        for (int k = 0; k < kBlockLength; k++) st.predicted[k] = 0.0;
        return;
    }
    for (int b = 0; b < bands; b++)
        if (!st.predictionUsed[b])
            for (int k = offsets[b]; k < offsets[b + 1]; k++) st.predicted[k] = 0.0;
    for (int k = offsets[bands]; k < kBlockLength; k++) st.predicted[k] = 0.0;
}

bool validPartner(const ChannelElement &e, int channel) {
    return e.partner >= 0 && e.partner < kMaxChannels && e.partner != channel;
}

} // namespace

extern "C" void PredInit(EncoderInstance *inst) {
    const int channels = inst->channelCount > static_cast<uint32_t>(kMaxChannels)
                             ? kMaxChannels
                             : static_cast<int>(inst->channelCount);
    for (int c = 0; c < channels; c++) {
        inst->coders[c].pred.initialised = 0;
        inst->coders[c].pred.frameCounter = 0;
    }
}

extern "C" void CopyPredInfo(ChannelCoder *dst, const ChannelCoder *src) {
    dst->pred.predictionPresent = src->pred.predictionPresent;
    dst->pred.resetGroup = src->pred.resetGroup;
    std::memcpy(dst->pred.predictionUsed, src->pred.predictionUsed,
                sizeof(dst->pred.predictionUsed));
}

namespace {

// Marks every predictor for reset at the first call and in short-window
// frames; true when that happened.
bool scheduleResetAll(PredictorState &st, int blockType) {
    if (st.initialised && blockType != EIGHT_SHORT_SEQUENCE) return false;
    for (int k = 0; k < kBlockLength; k++) st.resetFlag[k] = 1;
    st.initialised = 1;
    return true;
}

// Update with the previous frame's reconstruction, as a decoder does for
// every line whether or not its band used prediction. When every predictor
// is about to be reset the update has no effect and is skipped (the
// reconstruction may not exist yet).
void updatePredictors(PredictorState &st, const double *requantized, bool resetAll) {
    for (int k = 0; k < kBlockLength; k++) {
        if (resetAll || st.resetFlag[k]) {
            resetLine(st, k);
            continue;
        }
        const float x = static_cast<float>(requantized[k]) + static_cast<float>(st.predicted[k]);
        updateLine(st, k, x);
    }
}

// The frame counter of a channel that drives its own reset cycle; the group
// due in this frame, or 0 for none.
int advanceResetCycle(PredictorState &st) {
    st.frameCounter++;
    if (st.frameCounter >= kCounterWrap) {
        st.frameCounter = kCounterRestart;
        return 1;
    }
    if (st.frameCounter % kResetPeriod != 0) return 0;
    return st.frameCounter / kResetPeriod;
}

// Reset bookkeeping after the prediction: the signalled group is reset at the
// next call, after that call's update, which is where a decoder resets it.
// The second channel of a pair follows the leading channel's counter.
void signalReset(PredictorState &st, const ChannelCoder *coders, const ChannelElement &e,
                 bool secondOfPair, int bands) {
    int group;
    if (secondOfPair) {
        const int f = coders[e.partner].pred.frameCounter;
        group = (f % kResetPeriod != 0 || f == 0) ? 0 : f / kResetPeriod;
    } else {
        group = advanceResetCycle(st);
    }
    if (group == 0) {
        st.resetGroup = -1;
        return;
    }
    st.resetGroup = group;
    markResetGroup(st, group);
    if (!st.predictionPresent) {
        // A reset is signalled only with predictor data; the prediction is
        // all zero already.
        st.predictionPresent = 1;
        for (int b = 0; b < bands; b++) st.predictionUsed[b] = 0;
    }
}

} // namespace

extern "C" void PredCalcPrediction(double *spectrum, const double *requantized, int blockType,
                                   int predBands, const int *bandWidths, ChannelCoder *coders,
                                   ChannelElement *elements, int channel) {
    ChannelCoder &coder = coders[channel];
    PredictorState &st = coder.pred;
    const ChannelElement &e = elements[channel];
    const bool leadsPair = e.cpe && e.leading && validPartner(e, channel);
    const bool secondOfPair = e.cpe && !e.leading && validPartner(e, channel);
    const bool followsLeader = secondOfPair && elements[e.partner].commonWindow;

    const bool resetAll = scheduleResetAll(st, blockType);
    if (blockType == EIGHT_SHORT_SEQUENCE) {
        // A decoder resets every predictor in a short-window frame; the reset
        // is carried out at the next long frame.
        st.predictionPresent = 0;
        if (leadsPair) {
            st.frameCounter++;
            if (st.frameCounter >= kCounterWrap) st.frameCounter = kCounterRestart;
        }
        return;
    }

    updatePredictors(st, requantized, resetAll);
    for (int k = 0; k < kBlockLength; k++) st.predicted[k] = predictLine(st, k);

    int offsets[kMaxCodedBands + 1];
    const int bands = bandStarts(bandWidths, predBands, offsets);
    if (followsLeader)
        followLeader(st, coders[e.partner], coder, offsets, bands);
    else
        decideBands(st, spectrum, offsets, bands);
    for (int k = 0; k < kBlockLength; k++) spectrum[k] -= st.predicted[k];

    for (int k = 0; k < kBlockLength; k++) st.resetFlag[k] = 0;
    if (followsLeader) {
        // The decoder applies the leading channel's reset group to this
        // channel too.
        if (st.predictionPresent && st.resetGroup >= 1 && st.resetGroup <= kResetGroups)
            markResetGroup(st, st.resetGroup);
        return;
    }
    signalReset(st, coders, e, secondOfPair, bands);
}
