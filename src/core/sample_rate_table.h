// Per-rate constants of AAC coding: the sampling-frequency index of a rate and
// the scalefactor band layout of long and short blocks at that index.
#pragma once

#include "nuboenc.h"

struct SampleRateInfo {
    int rate;            // nominal rate of the index in Hz; -1 in the end row
    int longBandCount;   // scalefactor bands of a long block (1024 lines)
    int shortBandCount;  // scalefactor bands of one short window (128 lines)
    int longWidths[51];  // width of each long band; zero past longBandCount
    int shortWidths[15]; // width of each short band; zero past shortBandCount
};

// Thirteen rows, indexed by sampling-frequency index; row 12 ends the table.
extern const SampleRateInfo kSampleRateTable[13];
