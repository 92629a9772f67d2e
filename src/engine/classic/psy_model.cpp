// psymodel2, the classic engine's block model: detects attacks from the band
// energies of short analysis windows. Its state and the sequencing of block
// types through start and stop frames are those both engines' models share.
#include <cmath>
#include <cstring>

#include "analysis/fft.h"
#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "core/constants.h"
#include "engine/block_model.h"

namespace {

constexpr int kAnalysisLength = 256; // points of one short analysis window
constexpr int kAnalysisLog = 8;
constexpr int kMaxShortBands = 15;
constexpr int kFirstWindowStart = 448; // same positions as the filter bank's short windows
constexpr int kDetectorWindows = 16;
constexpr double kSpreadThreshold = 0.04;

void analyseBlock(FftTables *fftTables, PsyGlobalState *global, PsyChannelState *channel,
                  const double *newBlock, int bandWidth, const int *shortWidths,
                  int shortBandCount) {
    PsyEnergyHistory *history = channel->energyHistory;
    if (shortBandCount > kMaxShortBands) shortBandCount = kMaxShortBands;
    if (shortBandCount < 0) shortBandCount = 0;

    // Lines of a short spectrum below the bandwidth. The product is formed
    // in 64 bits so that no bandwidth can overflow it; the result is kept
    // to the spectrum's lines.
    const long long product = 2LL * channel->shortLength * bandWidth;
    int lastLine = 0;
    if (global->sampleRate > 0.0) {
        const double lines = static_cast<double>(product) / global->sampleRate;
        lastLine = lines >= channel->shortLength ? channel->shortLength
                   : lines <= 0.0                ? 0
                                                 : static_cast<int>(lines);
    }
    history->lastLine = lastLine;

    // The frame the filter bank will transform: previous block, new block.
    double frame[2 * kBlockLength];
    std::memcpy(frame, channel->prevBlock, sizeof(double) * kBlockLength);
    std::memcpy(frame + kBlockLength, newBlock, sizeof(double) * kBlockLength);

    ageEnergyHistory(history);

    const double *hann = global->hannWindow;
    int reached = 0;
    for (int w = 0; w < kShortWindows; w++) {
        double x[kAnalysisLength];
        const double *source = frame + kFirstWindowStart + kShortWindowLength * w;
        for (int i = 0; i < kAnalysisLength; i++) x[i] = source[i] * hann[i];
        rfft(fftTables, x, kAnalysisLog);
        const double *re = x;
        const double *im = x + kAnalysisLength / 2;

        float *energy = history->energy[0][w];
        int offset = 0;
        int b = 0;
        for (; b < shortBandCount; b++) {
            const int start = offset > 1 ? offset : 1; // the DC line never counts
            int end = offset + shortWidths[b];
            offset = end;
            if (start >= lastLine) break;
            if (end > kShortWindowLength) end = kShortWindowLength;
            double sum = 0.0;
            for (int k = start; k < end; k++) sum += re[k] * re[k] + im[k] * im[k];
            energy[b] = static_cast<float>(sum);
        }
        reached = b;
        for (; b < shortBandCount; b++) energy[b] = 0.0f;
    }
    history->analysedBands = reached;

    std::memcpy(channel->prevBlock, newBlock, sizeof(double) * kBlockLength);
}

// Looks for a sharp rise of the band amplitudes against their recent minimum
// over the sixteen short windows that end one analysis before the newest.
void detectAttack(PsyChannelState *channel) {
    const PsyEnergyHistory *history = channel->energyHistory;
    const int nb = history->analysedBands;
    if (nb <= 0) {
        channel->blockDecision = ONLY_LONG_SEQUENCE;
        return;
    }

    const float *windows[kDetectorWindows];
    for (int j = 0; j < 4; j++) windows[j] = history->energy[3][4 + j];
    for (int j = 0; j < 8; j++) windows[4 + j] = history->energy[2][j];
    for (int j = 0; j < 4; j++) windows[12 + j] = history->energy[1][j];

    double total = 0.0;
    double spread = 0.0;
    double ratioSum = 0.0;
    for (int b = 0; b < nb; b++) {
        double amplitude[kDetectorWindows];
        for (int j = 0; j < kDetectorWindows; j++) {
            const double e = windows[j][b];
            amplitude[j] = std::sqrt(e);
            total += e;
        }
        if (b == 0) continue;

        // Moving averages of four amplitudes.
        constexpr int kAverages = kDetectorWindows - 3;
        double average[kAverages];
        double running = amplitude[0] + amplitude[1] + amplitude[2] + amplitude[3];
        average[0] = running * 0.25;
        for (int i = 1; i < kAverages; i++) {
            running += amplitude[i + 3] - amplitude[i - 1];
            average[i] = running * 0.25;
        }

        double maxRatio = 0.0;
        double maxSquare = 0.0;
        for (int i = 0; i < 8; i++) {
            double low = average[i];
            for (int k = 1; k < 5; k++)
                if (average[i + k] < low) low = average[i + k];
            double high = amplitude[i + 2];
            for (int k = 3; k < 6; k++)
                if (amplitude[i + k] > high) high = amplitude[i + k];
            if (high != 0.0 && low != 0.0) {
                const double ratio = (high - low) / low;
                const double square = (high - low) * (high - low);
                if (ratio > maxRatio) maxRatio = ratio;
                if (square > maxSquare) maxSquare = square;
            }
        }
        ratioSum += maxRatio;
        spread += maxSquare;
    }

    int decision = ONLY_LONG_SEQUENCE;
    const double totalAmplitude = std::sqrt(total);
    if (totalAmplitude != 0.0 && ratioSum / nb > 1.0 &&
        std::sqrt(spread) / totalAmplitude > kSpreadThreshold)
        decision = EIGHT_SHORT_SEQUENCE;
    channel->blockDecision = decision;
}

void decideBlocks(ChannelElement *elements, PsyGlobalState *, PsyChannelState *channels,
                  const int *, int, const int *, int, int channelCount) {
    if (channelCount > kMaxChannels) channelCount = kMaxChannels;
    for (int ch = 0; ch < channelCount; ch++) {
        const ChannelElement &element = elements[ch];
        if (!element.present) continue;
        if (!element.cpe) {
            if (element.lfe)
                channels[ch].blockDecision = ONLY_LONG_SEQUENCE;
            else
                detectAttack(&channels[ch]);
        } else if (element.leading) {
            detectAttack(&channels[ch]);
            const int partner = element.partner;
            if (partner >= 0 && partner < channelCount) detectAttack(&channels[partner]);
        }
    }
}

} // namespace

extern "C" const PsyModel psymodel2 = {initBlockModel, endBlockModel, decideBlocks, analyseBlock,
                                       sequenceBlocks};
