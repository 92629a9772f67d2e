#include "analysis/attack_detector.h"

#include <cstring>

#include "core/block_type.h"
#include "core/channel_element.h"
#include "core/constants.h"

namespace {

constexpr int kSubBlocks = kShortWindows;
constexpr int kSubBlockLength = kBlockLength / kSubBlocks;
// A sub-block is an attack when its energy exceeds this multiple of the mean
// of the four before it ...
constexpr double kAttackRise = 8.0;
constexpr int kContext = 4;
// ... and this energy (a difference signal of about 1/1000 of full scale).
constexpr double kQuietestAttack = kSubBlockLength * 32.0 * 32.0;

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

void analyseAttacks(FftTables *, PsyGlobalState *, PsyChannelState *channel, const double *newBlock,
                    int, const int *, int) {
    PsyEnergyHistory *history = channel->energyHistory;
    ageEnergyHistory(history);
    double previous = channel->prevBlock[kBlockLength - 1];
    double before = channel->prevBlock[kBlockLength - 2];
    for (int w = 0; w < kSubBlocks; w++) {
        double e = 0.0;
        for (int i = w * kSubBlockLength; i < (w + 1) * kSubBlockLength; i++) {
            const double d = newBlock[i] - 2.0 * previous + before;
            e += d * d;
            before = previous;
            previous = newBlock[i];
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
