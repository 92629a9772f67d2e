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

extern const double kLtpCoefTable[8] = {0.570829, 0.696616, 0.813004, 0.911304,
                                        0.984900, 1.067894, 1.194601, 1.369533};

namespace {

constexpr int kHistoryLength = 3072;
constexpr int kMaxLag = 2047;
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

// Two doubles processed together; unaligned, since the history is read at
// every offset.
typedef double Pair __attribute__((vector_size(16), aligned(8)));

// Sum of a[j]*b[j] and of b[j]^2 over j < n, in eight interleaved partial
// sums (the search's inner loop).
void correlate(const double *a, const double *b, int n, double *cross, double *energy) {
    Pair c0 = {0, 0}, c1 = {0, 0}, c2 = {0, 0}, c3 = {0, 0};
    Pair e0 = {0, 0}, e1 = {0, 0}, e2 = {0, 0}, e3 = {0, 0};
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        Pair a0, a1, a2, a3, b0, b1, b2, b3;
        std::memcpy(&a0, a + j, sizeof a0);
        std::memcpy(&a1, a + j + 2, sizeof a1);
        std::memcpy(&a2, a + j + 4, sizeof a2);
        std::memcpy(&a3, a + j + 6, sizeof a3);
        std::memcpy(&b0, b + j, sizeof b0);
        std::memcpy(&b1, b + j + 2, sizeof b1);
        std::memcpy(&b2, b + j + 4, sizeof b2);
        std::memcpy(&b3, b + j + 6, sizeof b3);
        c0 += a0 * b0;
        c1 += a1 * b1;
        c2 += a2 * b2;
        c3 += a3 * b3;
        e0 += b0 * b0;
        e1 += b1 * b1;
        e2 += b2 * b2;
        e3 += b3 * b3;
    }
    const Pair c = (c0 + c1) + (c2 + c3);
    const Pair e = (e0 + e1) + (e2 + e3);
    double crossSum = c[0] + c[1];
    double energySum = e[0] + e[1];
    for (; j < n; j++) {
        crossSum += a[j] * b[j];
        energySum += b[j] * b[j];
    }
    *cross = crossSum;
    *energy = energySum;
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

struct LagMatch {
    int lag;
    double cross;  // correlation of the block with the delayed history
    double energy; // energy of the delayed history
};

// Lag search: normalised correlation of the block with the history delayed
// by every lag. Sums are taken on the history's own scale; the factor 512 is
// a power of two, so scaling the sums afterwards gives the same values as
// scaling every sample.
LagMatch searchLag(const double *history, const double *timeSignal) {
    LagMatch best = {0, 0.0, 0.0};
    double bestScore = 0.0;
    for (int lag = 0; lag <= kMaxLag; lag++) {
        const int count = lag + kBlockLength < kFrameLength ? lag + kBlockLength : kFrameLength;
        double cross, energy;
        correlate(timeSignal, history + (kFrameLength - lag), count, &cross, &energy);
        cross *= kHistoryScale;
        energy *= kHistoryScale * kHistoryScale;
        const double score = energy != 0.0 ? cross / std::sqrt(energy) : 0.0;
        if (score > bestScore) {
            bestScore = score;
            best = {lag, cross, energy};
        }
    }
    return best;
}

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
        ltp->predictedSpectrum == nullptr)
        return 0;
    chooseGain(ltp, searchLag(ltp->history, timeSignal));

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
