// Long-term prediction (object type LTP): each long block is predicted from
// the encoder's own reconstruction of what it has already coded, delayed by
// the lag that matches best and scaled by one of eight gains. The delayed
// copy is transformed with the frame's window and subtracted from the
// spectrum in the bands where that pays for the side information.
//
// The history is a decoder's view of the past: the last two finished output
// blocks and the windowed second half of the last inverse transform, on the
// inverse filter bank's scale (1/512 of the input), hence the factor 512
// wherever it is read.
#include "tools/ltp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/channel_coder.h"
#include "core/constants.h"
#include "core/encoder_instance.h"
#include "tools/ltp_lag_search.h"

extern const double kLtpCoefTable[8] = {0.570829, 0.696616, 0.813004, 0.911304,
                                        0.984900, 1.067894, 1.194601, 1.369533};

namespace {

constexpr int kHistoryLength = kLtpHistoryLength;
constexpr double kHistoryScale = 512.0; // inverse filter bank output to input scale
constexpr double kEnergyMargin = 1.01;
constexpr double kMinBandEnergy = 1e-20;
constexpr double kResidualFloor = 1e-30;

bool isLongBlock(int blockType) {
    return blockType == ONLY_LONG_SEQUENCE || blockType == LONG_START_SEQUENCE ||
           blockType == LONG_STOP_SEQUENCE;
}

double *zeroedDoubles(double *buffer, size_t count) {
    if (buffer == nullptr) return static_cast<double *>(std::calloc(count, sizeof(double)));
    std::memset(buffer, 0, count * sizeof(double));
    return buffer;
}

void release(double *&buffer) {
    std::free(buffer);
    buffer = nullptr;
}

int transmittedBands(const ChannelCoder *coder) {
    int bands = coder->bandCount < kLtpMaxLongBands ? coder->bandCount : kLtpMaxLongBands;
    return bands < 0 ? 0 : bands;
}

} // namespace

extern "C" void LtpInit(EncoderInstance *inst) {
    const int channels = inst->channelCount > static_cast<uint32_t>(kMaxChannels)
                             ? kMaxChannels
                             : static_cast<int>(inst->channelCount);
    if (inst->ltpLagSearch == nullptr) inst->ltpLagSearch = ltpLagSearchCreate();
    for (int c = 0; c < channels; c++) {
        LtpState &ltp = inst->coders[c].ltp;
        ltp.history = zeroedDoubles(ltp.history, kHistoryLength);
        ltp.predictedSpectrum = zeroedDoubles(ltp.predictedSpectrum, kFrameLength);
        ltp.reconTime = zeroedDoubles(ltp.reconTime, kBlockLength);
        ltp.reconOverlap = zeroedDoubles(ltp.reconOverlap, kBlockLength);
        ltp.coefIndex = 0;
        ltp.weight = 0.0;
        ltp.lag = 0;
        ltp.ltpDataPresent = 0;
        std::memset(ltp.longUsed, 0, sizeof(ltp.longUsed));
    }
}

extern "C" void LtpEnd(EncoderInstance *inst) {
    ltpLagSearchDestroy(inst->ltpLagSearch);
    inst->ltpLagSearch = nullptr;
    // Every slot is visited, so buffers of channels beyond a changed channel
    // count are released too.
    for (int c = 0; c < kMaxChannels; c++) {
        LtpState &ltp = inst->coders[c].ltp;
        release(ltp.history);
        release(ltp.predictedSpectrum);
        release(ltp.reconTime);
        release(ltp.reconOverlap);
    }
}

namespace {

constexpr double kNoDistance = 1e10; // larger than any distance between gains

// The gain of the match, quantized to the nearest table entry.
void chooseGain(LtpState *ltp, const LagMatch &match) {
    const double gain = match.energy != 0.0 ? match.cross / (kEnergyMargin * match.energy) : 0.0;
    ltp->weight = gain;
    double bestDistance = kNoDistance;
    for (int k = 0; k < 8; k++) {
        const double d = (gain - kLtpCoefTable[k]) * (gain - kLtpCoefTable[k]);
        if (d < bestDistance) {
            bestDistance = d;
            ltp->coefIndex = k;
        }
    }
    ltp->weight = kLtpCoefTable[ltp->coefIndex];
    ltp->lag = match.lag;
}

// The predicted frame at the chosen lag and gain; samples beyond the
// history's end stay zero.
void predictFrame(const LtpState *ltp, double *predicted) {
    const double scale = kHistoryScale * ltp->weight;
    const int lag = ltp->lag;
    const int known = lag + kBlockLength < kFrameLength ? lag + kBlockLength : kFrameLength;
    const double *from = ltp->history + (kFrameLength - lag);
    for (int j = 0; j < known; j++) predicted[j] = scale * from[j];
    for (int j = known; j < kFrameLength; j++) predicted[j] = 0.0;
}

// Bands of the coder's layout that lie inside the spectrum.
int usableBands(const ChannelCoder *coder) {
    int bands = coder->bandCount < kMaxCodedBands ? coder->bandCount : kMaxCodedBands;
    if (bands < 0) bands = 0;
    while (bands > 0 && coder->bandOffsets[bands] > kBlockLength) bands--;
    return bands;
}

// Band decision: a band uses the prediction where it has a prediction gain;
// elsewhere the predicted spectrum is cleared. Returns the bits saved.
double chooseBands(const ChannelCoder *coder, LtpState *ltp, const double *spectrum, double *P,
                   int bands) {
    double saving = 0.0;
    for (int b = 0; b < bands; b++) {
        const int first = coder->bandOffsets[b];
        const int end = coder->bandOffsets[b + 1];
        double energy = 0.0, residual = 0.0;
        for (int k = first; k < end; k++) {
            const double d = spectrum[k] - P[k];
            energy += spectrum[k] * spectrum[k];
            residual += d * d;
        }
        double bandGain = 0.0;
        if (energy > kMinBandEnergy)
            bandGain = -10.0 * std::log10(std::fmax(residual, kResidualFloor) / energy);
        if (bandGain > 0.0) {
            ltp->longUsed[b] = 1;
            saving += bandGain / kDecibelsPerBit * (end - first);
        } else {
            ltp->longUsed[b] = 0;
            for (int k = first; k < end; k++) P[k] = 0.0;
        }
    }
    return saving;
}

} // namespace

extern "C" int LtpEncode(EncoderInstance *inst, ChannelCoder *coder, LtpState *ltp, TnsState *tns,
                         double *spectrum, const double *timeSignal) {
    ltp->ltpDataPresent = 0;
    if (!isLongBlock(coder->blockType) || ltp->history == nullptr ||
        ltp->predictedSpectrum == nullptr || inst->ltpLagSearch == nullptr)
        return 0;
    chooseGain(ltp, ltpSearchLag(inst->ltpLagSearch, ltp->history, timeSignal));

    double predicted[kFrameLength];
    predictFrame(ltp, predicted);
    double *P = ltp->predictedSpectrum;
    FilterBank(inst, coder, predicted, P, nullptr, 1);
    if (tns != nullptr)
        TnsEncodeFilterOnly(tns, coder->bandCount, coder->bandCount, coder->blockType,
                            coder->bandOffsets, P);

    const int bands = usableBands(coder);
    const double saving = chooseBands(coder, ltp, spectrum, P, bands);
    const int transmitted = transmittedBands(coder) < bands ? transmittedBands(coder) : bands;
    if (transmitted > saving) {
        for (int k = 0; k < kBlockLength; k++) P[k] = 0.0;
        for (int b = 0; b < bands; b++) ltp->longUsed[b] = 0;
        return 0;
    }
    if (saving - transmitted == 0.0) return 0;

    ltp->ltpDataPresent = 1;
    const int end = coder->bandOffsets[transmitted];
    for (int k = 0; k < end; k++) spectrum[k] -= P[k];
    return 1;
}

extern "C" void LtpReconstruct(ChannelCoder *coder, LtpState *ltp, double *spectrum) {
    if (!ltp->ltpDataPresent || !isLongBlock(coder->blockType) || ltp->predictedSpectrum == nullptr)
        return;
    int bands = transmittedBands(coder);
    while (bands > 0 && coder->bandOffsets[bands] > kBlockLength) bands--;
    const int end = coder->bandOffsets[bands];
    for (int k = 0; k < end; k++) spectrum[k] += ltp->predictedSpectrum[k];
}

extern "C" void LtpUpdate(LtpState *ltp, const double *timeOut, const double *overlap, int n) {
    if (ltp->history == nullptr || n < 0 || 2 * n > kHistoryLength) return;
    double *h = ltp->history;
    const int kept = kHistoryLength - 2 * n;
    std::memmove(h, h + n, sizeof(double) * kept);
    std::memcpy(h + kept, timeOut, sizeof(double) * n);
    std::memcpy(h + kept + n, overlap, sizeof(double) * n);
}
