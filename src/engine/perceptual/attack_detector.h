// Attack detection of the perceptual engine, in the time domain: the energy
// of the signal's second difference (which weighs the high frequencies that
// make an attack audible, and hardly the low ones of a voiced onset) over
// sub-blocks of 128 samples; of the coded band alone where that ends far below
// the block's own.
#pragma once

#include "core/psy_state.h"
#include "nuboenc.h"

// The two model entry points that differ from the classic model's: the
// analysis of a new block and the decision per channel.
void analyseAttacks(FftTables *fft, PsyGlobalState *global, PsyChannelState *channel,
                    const double *newBlock, int bandWidth, const int *shortWidths,
                    int shortBandCount);
void decideAttacks(ChannelElement *elements, PsyGlobalState *global, PsyChannelState *channels,
                   const int *longWidths, int longBandCount, const int *shortWidths,
                   int shortBandCount, int channelCount);
