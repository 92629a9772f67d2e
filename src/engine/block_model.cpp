#include "engine/block_model.h"

#include <cmath>
#include <cstdlib>

#include "core/channel_coder.h"
#include "core/constants.h"
#include "core/portable_math.h"

namespace {

constexpr int kAnalysisLength = 256; // points of one short analysis window
constexpr int kAges = 4;
constexpr int kMaxShortBands = 15;

} // namespace

void initBlockModel(PsyGlobalState *global, PsyChannelState *channels, int channelCount,
                    unsigned int sampleRate, const int *, int, const int *, int) {
    global->sampleRate = static_cast<double>(sampleRate);
    global->lowPassCutoff = 0.0;

    global->hannWindow = static_cast<double *>(std::malloc(sizeof(double) * kAnalysisLength));
    const double inverseLength = 1.0 / kAnalysisLength;
    if (global->hannWindow != nullptr)
        for (int i = 0; i < kAnalysisLength; i++)
            global->hannWindow[i] = 0.5 * (1.0 - portableCos(kTwoPi * (i + 0.5) * inverseLength));

    if (channelCount > kMaxChannels) channelCount = kMaxChannels;
    for (int ch = 0; ch < channelCount; ch++) {
        PsyChannelState *state = &channels[ch];
        PsyEnergyHistory *history =
            static_cast<PsyEnergyHistory *>(std::calloc(1, sizeof(PsyEnergyHistory)));
        // Buffers that cannot be allocated stay null; the host interface
        // checks for them.
        if (history != nullptr)
            for (int age = 0; age < kAges; age++)
                for (int w = 0; w < kShortWindows; w++)
                    history->energy[age][w] =
                        static_cast<float *>(std::calloc(kMaxShortBands, sizeof(float)));
        state->energyHistory = history;
        state->longLength = kBlockLength;
        state->shortLength = kShortWindowLength;
        state->prevBlock = static_cast<double *>(std::calloc(kBlockLength, sizeof(double)));
    }
}

void endBlockModel(PsyGlobalState *global, PsyChannelState *channels, int channelCount) {
    std::free(global->hannWindow);
    global->hannWindow = nullptr;

    if (channelCount > kMaxChannels) channelCount = kMaxChannels;
    for (int ch = 0; ch < channelCount; ch++) {
        PsyChannelState *state = &channels[ch];
        std::free(state->prevBlock);
        state->prevBlock = nullptr;
        PsyEnergyHistory *history = state->energyHistory;
        if (history == nullptr) continue;
        for (int age = 0; age < kAges; age++)
            for (int w = 0; w < kShortWindows; w++) std::free(history->energy[age][w]);
        std::free(history);
        state->energyHistory = nullptr;
    }
}

void sequenceBlocks(ChannelCoder *coders, PsyChannelState *channels, int channelCount) {
    if (channelCount > kMaxChannels) channelCount = kMaxChannels;
    int decision = ONLY_LONG_SEQUENCE;
    for (int ch = 0; ch < channelCount; ch++)
        if (channels[ch].blockDecision == EIGHT_SHORT_SEQUENCE) decision = EIGHT_SHORT_SEQUENCE;

    for (int ch = 0; ch < channelCount; ch++) {
        ChannelCoder *coder = &coders[ch];
        const int previous = coder->blockType;
        const bool wantShort =
            decision == EIGHT_SHORT_SEQUENCE || coder->nextBlockType == EIGHT_SHORT_SEQUENCE;
        if (wantShort) {
            coder->blockType = (previous == ONLY_LONG_SEQUENCE || previous == LONG_STOP_SEQUENCE)
                                   ? LONG_START_SEQUENCE
                                   : EIGHT_SHORT_SEQUENCE;
        } else {
            coder->blockType = (previous == LONG_START_SEQUENCE || previous == EIGHT_SHORT_SEQUENCE)
                                   ? LONG_STOP_SEQUENCE
                                   : ONLY_LONG_SEQUENCE;
        }
        coder->nextBlockType = decision;
    }
}
