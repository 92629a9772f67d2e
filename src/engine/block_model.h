// What the block models of both engines share: their state (the previous
// block and the energy history of every channel, and the Hann window of the
// short analysis) and the sequencing of block types through start and stop
// windows. Each engine's model adds its own analysis and decision.
#pragma once

#include "core/psy_state.h"
#include "nuboenc.h"

// Allocates the state; buffers that cannot be allocated stay null (the host
// interface checks for them).
void initBlockModel(PsyGlobalState *global, PsyChannelState *channels, int channelCount,
                    unsigned int sampleRate, const int *longWidths, int longBandCount,
                    const int *shortWidths, int shortBandCount);
void endBlockModel(PsyGlobalState *global, PsyChannelState *channels, int channelCount);
// Every channel's block type from the decisions: short for all channels when
// any channel asks for short blocks, through a start or stop window wherever
// the type changes.
void sequenceBlocks(ChannelCoder *coders, PsyChannelState *channels, int channelCount);
