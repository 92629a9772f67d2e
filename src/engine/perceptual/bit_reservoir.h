// Rate control of the perceptual coding engine: a bit reservoir of the size a
// decoder's input buffer allows, and the frame-wide noise offset that holds
// the long-term rate while each frame spends what its content needs.
#pragma once

struct BitReservoir {
    double averageBits;  // bits per frame at the asked rate; 0 for constant quality
    double capacity;     // most bits the reservoir can hold
    double fill;         // bits saved so far and not yet spent
    double offset;       // frame-wide noise offset steered towards the rate
    double estimateBias; // smoothed (exact - estimated) bits of a frame
};

// Bits one frame may take and should at least take (below the least, the
// reservoir would overflow and the saved bits are lost).
struct FrameBudget {
    int most;
    int least;
};

// Sets up the reservoir for a rate (averageBits 0: constant quality at
// `offset`); channelCount sets its size.
void resetBitReservoir(BitReservoir *reservoir, double averageBits, int channelCount,
                       double offset);

// The budget of the next frame; hardLimit is the largest frame the stream
// and the host's buffer can take, in bits.
FrameBudget frameBudget(const BitReservoir *reservoir, int hardLimit);

// Accounts for a frame of `bits` coded at `chosenOffset`, and moves the
// offset so that the rate follows the average and the reservoir stays half
// full; a frame `overflowing` the reservoir (below the budget's least by a
// byte or more, before any padding) leaves the offset as it is.
void spendFrameBits(BitReservoir *reservoir, int bits, bool overflowing, double chosenOffset);

// The ADTS buffer fullness once a frame of frameBits is spent: saved bits in
// 32-bit words per channel, 0x7FF (variable rate) without a rate.
int adtsBufferFullness(const BitReservoir *reservoir, int channelCount, int frameBits);
