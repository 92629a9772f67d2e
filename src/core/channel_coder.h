// The record that carries one channel through the coding of a frame.
#pragma once

#include "core/block_type.h"
#include "core/constants.h"
#include "core/tool_state.h"
#include "nuboenc.h"

struct ChannelCoder {
    int windowShape;                  // 0 sine, 1 KBD (always 0 here)
    int prevWindowShape;              // shape of the previous block
    int blockType;                    // BlockType of the current block
    int nextBlockType;                // look-ahead request of block switching
    int globalGain;                   // global_gain (8 bits)
    int scaleFactors[kMaxCodedBands]; // per coded band, AAC convention
    int groupCount;                   // window groups (always 1)
    int groupLengths[8];              // windows per group
    int maxSfb;                       // bands transmitted per group
    int bandCount;                    // coded bands over all groups
    int bandOffsets[250];             // first line of each band; [bandCount] ends the last
    int activeLines;                  // one past the last non-zero line (1 when none)
    double avgEnergy;                 // mean energy per active line
    int codewordCount;                // valid entries of the codeword buffers
    int codebooks[kMaxCodedBands];    // Huffman codebook per band, 0..11
    int *codewordValues;              // 5120 entries, owned
    int *codewordLengths;             // 5120 entries, owned
    double *requantized;              // 1024 dequantized lines, owned
    TnsState tns;
    LtpState ltp;
    PredictorState pred;
};
