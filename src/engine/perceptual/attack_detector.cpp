#include "engine/perceptual/attack_detector.h"

#include <cmath>
#include <cstring>

#include "core/block_type.h"
#include "core/channel_element.h"
#include "core/constants.h"
#include "core/portable_math.h"
#include "engine/block_model.h"
#include "engine/engine.h"

namespace {

constexpr int kSubBlocks = kShortWindows;
constexpr int kSubBlockLength = kBlockLength / kSubBlocks;
// A sub-block is an attack when its energy exceeds this multiple of the mean
// of the four before it ...
constexpr double kAttackRise = 8.0;
constexpr int kContext = 4;
// ... and this energy (a difference signal of about 1/1000 of full scale).
constexpr double kQuietestAttack = kSubBlockLength * 32.0 * 32.0;

// Where the coded band ends below this share of the sampling rate (far
// below the block's own band: the core of band replication, the lowest
// rates), attacks are looked for in the coded band: those above it, which
// the replication or nothing codes, would cost short blocks that bring
// nothing at rates where short blocks cost the most. A Blackman-windowed
// sinc of kBandTaps taps at the band's end keeps mostly its lower part,
// where an audible pre-echo would sit.
constexpr double kNarrowestFullBand = 0.15;
constexpr int kBandTaps = kAttackLowPassTaps;

// The low-pass taps at `cutoff` (a share of the sampling rate), built when
// the cutoff changes (a configuration's first block).
const double *lowPassTaps(PsyGlobalState *global, double cutoff) {
    double *taps = global->lowPassTaps;
    if (global->lowPassCutoff == cutoff) return taps;
    constexpr int kMiddle = kBandTaps / 2;
    double sum = 0.0;
    for (int j = 0; j < kBandTaps; j++) {
        const double t = j - kMiddle;
        const double sinc =
            t == 0.0 ? 2.0 * cutoff : portableSin(2.0 * kPi * cutoff * t) / (kPi * t);
        const double phase = 2.0 * kPi * j / (kBandTaps - 1);
        taps[j] = sinc * (0.42 - 0.5 * portableCos(phase) + 0.08 * portableCos(2.0 * phase));
        sum += taps[j];
    }
    for (int j = 0; j < kBandTaps; j++) taps[j] /= sum;
    global->lowPassCutoff = cutoff;
    return taps;
}

// The two samples before the block and the block (input samples: the
// previous block, then the new one), low-passed by `taps`.
void lowPass(const double *previous, const double *block, const double *taps, double *out) {
    // The input in one run: the last samples of the previous block, then the
    // new one; out[i] is the filter's output ending at input sample i - 2.
    constexpr int kBefore = kBandTaps + 1;
    double input[kBefore + kBlockLength];
    std::memcpy(input, previous + kBlockLength - kBefore, sizeof(double) * kBefore);
    std::memcpy(input + kBefore, block, sizeof(double) * kBlockLength);
    for (int i = 0; i < kBlockLength + 2; i++) {
        const double *newest = input + kBefore - 2 + i;
        double y = 0.0;
        for (int j = 0; j < kBandTaps; j++) y += taps[j] * newest[-j];
        out[i] = y;
    }
}

// Whether the frame whose short windows would cover the second half of the
// block analysed three calls ago and the first half of the next one holds an
// attack.
bool holdsAttack(const PsyEnergyHistory *history) {
    double energy[2 * kSubBlocks];
    for (int w = 0; w < kSubBlocks; w++) {
        energy[w] = history->energy[3][w][0];
        energy[kSubBlocks + w] = history->energy[2][w][0];
    }
    for (int s = kSubBlocks / 2; s < kSubBlocks + kSubBlocks / 2; s++) {
        double before = 0.0;
        for (int k = s - kContext; k < s; k++) before += energy[k];
        before /= kContext;
        if (energy[s] > kQuietestAttack && energy[s] > kAttackRise * before) return true;
    }
    return false;
}

void decide(PsyChannelState *channel) {
    const PsyEnergyHistory *history = channel->energyHistory;
    channel->blockDecision =
        history != nullptr && holdsAttack(history) ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE;
}

} // namespace

void analyseAttacks(FftTables *, PsyGlobalState *global, PsyChannelState *channel,
                    const double *newBlock, int bandWidth, const int *, int) {
    PsyEnergyHistory *history = channel->energyHistory;
    ageEnergyHistory(history);
    // The block and the two samples before it: as they are, or only the
    // coded band where that lies far below the block's own.
    double x[kBlockLength + 2];
    const double band = bandWidth / global->sampleRate;
    if (band > 0.0 && band < kNarrowestFullBand) {
        lowPass(channel->prevBlock, newBlock, lowPassTaps(global, band), x);
    } else {
        x[0] = channel->prevBlock[kBlockLength - 2];
        x[1] = channel->prevBlock[kBlockLength - 1];
        std::memcpy(x + 2, newBlock, sizeof(double) * kBlockLength);
    }
    for (int w = 0; w < kSubBlocks; w++) {
        double e = 0.0;
        for (int i = w * kSubBlockLength; i < (w + 1) * kSubBlockLength; i++) {
            const double d = x[i + 2] - 2.0 * x[i + 1] + x[i];
            e += d * d;
        }
        history->energy[0][w][0] = static_cast<float>(e);
    }
    std::memcpy(channel->prevBlock, newBlock, sizeof(double) * kBlockLength);
}

void decideAttacks(ChannelElement *elements, PsyGlobalState *, PsyChannelState *channels,
                   const int *, int, const int *, int, int channelCount) {
    if (channelCount > kMaxChannels) channelCount = kMaxChannels;
    for (int ch = 0; ch < channelCount; ch++) {
        const ChannelElement &element = elements[ch];
        if (!element.present) continue;
        if (element.lfe && !element.cpe)
            channels[ch].blockDecision = ONLY_LONG_SEQUENCE;
        else
            decide(&channels[ch]);
    }
}

// The perceptual engine's model: the state and block sequencing both engines
// share, its own attack detection.
const PsyModel kPerceptualBlockModel = {initBlockModel, endBlockModel, decideAttacks,
                                        analyseAttacks, sequenceBlocks};
