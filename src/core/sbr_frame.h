// Records of spectral band replication shared by its stages: the frequency
// layout of a stream, and the coded values of one frame of one element.
#pragma once

#include <cstdint>

#include "core/ps_frame.h"

// QMF bands of the 64-band filter bank, and QMF slots (64 input samples
// each) in one frame of 2048 input samples.
constexpr int kQmfBands = 64;
constexpr int kQmfSlotsPerFrame = 32;
constexpr int kQmfSlotLength = 64;
// Most bands of the master table, the envelope and the noise floor.
constexpr int kSbrMaxMasterBands = 64;
constexpr int kSbrMaxNoiseBands = 5;
// Channels per element that carries replication data (one pair).
constexpr int kSbrElementChannels = 2;
// Envelope values (1.5 dB steps; half as many 3 dB steps) and noise-floor
// values a decoder accepts.
constexpr int kSbrLargestEnvelope = 127;
constexpr int kSbrLargestNoise = 30;

// Header fields. The extra fields are sent only when one of their group
// differs from the value a decoder assumes without them
// (kSbrDefaultHeader).
struct SbrHeader {
    int ampRes;    // 1: 3 dB steps (see sbrFrameAmpRes)
    int startFreq; // bs_start_freq
    int stopFreq;  // bs_stop_freq
    int xoverBand; // bs_xover_band
    // First extra group: the master table's bands per octave (1: 12, 2: 10,
    // 3: 8), its upper region 1.3 times coarser, noise bands per octave.
    int freqScale;
    int alterScale;
    int noiseBands;
    // Second extra group: limiter bands per octave (0: one band, 1: 1.2,
    // 2: 2, 3: 3), the limiter's largest gain (0: -3 dB, 1: 0 dB, 2: +3 dB,
    // 3: unlimited), gains interpolated across frequency, gains held
    // (0: smoothed over four slots).
    int limiterBands;
    int limiterGains;
    int interpolFreq;
    int smoothingMode;
};

// The extra fields' values a decoder assumes when a header leaves them out.
constexpr SbrHeader kSbrDefaultHeader = {0, 0, 0, 0, 2, 1, 2, 2, 2, 1, 1};

// The frequency layout that a header gives: QMF band borders of the master
// table, of the high- and low-resolution envelope bands and of the noise
// floor bands.
struct SbrBands {
    int k0, k2;      // start and stop QMF bands of the master table
    int kx;          // first replicated band (the crossover)
    int masterCount; // bands in master[]
    int master[kSbrMaxMasterBands + 1];
    int highCount, lowCount, noiseCount;
    int high[kSbrMaxMasterBands + 1];
    int low[kSbrMaxMasterBands + 1];
    int noise[kSbrMaxNoiseBands + 1];
};

// Bands of an envelope of frequency resolution res.
inline int sbrResolutionBands(const SbrBands &bands, int res) {
    return res != 0 ? bands.highCount : bands.lowCount;
}

// Envelopes per frame (every decoder takes up to 4 in each frame class) and
// noise floors per frame (1, or 2 with more than one envelope).
constexpr int kSbrMaxEnvelopes = 4;
constexpr int kSbrMaxNoiseFloors = 2;

// The time grid of a frame is counted in time slots of two QMF slots, 16 per
// frame. Its classes say whether the leading and the trailing border are the
// frame's own (fixed) or sent (variable): the leading border continues the
// frame before's trailing border, which may reach up to 3 time slots into
// the next frame. Borders between them are sent relative to the leading
// border (up to 3, counted forward) or to the trailing one (up to 3, counted
// back), each 2, 4, 6 or 8 time slots; fixed grids divide the frame evenly.
constexpr int kSbrFixFix = 0;
constexpr int kSbrFixVar = 1;
constexpr int kSbrVarFix = 2;
constexpr int kSbrVarVar = 3;
constexpr int kSbrTimeSlots = 16;
constexpr int kSbrLargestOverhang = 3;
constexpr int kSbrMaxRelatives = 3;
constexpr int kSbrLargestRelative = 8;

// Frequency resolution of an envelope: its values per low- or
// high-resolution band.
constexpr int kSbrLowResolution = 0;
constexpr int kSbrHighResolution = 1;

struct SbrGrid {
    int frameClass;
    int envelopeCount;
    int border[kSbrMaxEnvelopes + 1]; // time slots from the frame's start
    int leadRelatives;                // borders after border[0] sent relative to it
    int trailRelatives;               // borders before the last sent relative to it
    int pointer;                      // bs_pointer: the transient envelope and noise border
    int freqRes[kSbrMaxEnvelopes];
    // What a decoder derives from the above: the noise floors' borders and
    // the envelope that holds an attack (-1: none), in which it adds no noise.
    int noiseCount;
    int noiseBorder[kSbrMaxNoiseFloors + 1];
    int transient;
};

// The noise floor (0 or 1) that spans envelope e of a grid.
inline int sbrNoiseFloorOf(const SbrGrid &grid, int e) {
    return grid.noiseCount > 1 && grid.border[e] >= grid.noiseBorder[1] ? 1 : 0;
}

// Bits of the pointer of a grid of variable borders: enough for every value
// from 0 to the envelope count.
inline int sbrPointerBits(int envelopes) {
    int bits = 0;
    while ((1 << bits) < envelopes + 1) bits++;
    return bits;
}

// Step size of a frame's envelope values as a decoder applies it: what the
// header says (1: 3 dB), except one envelope of fixed borders, always 1.5 dB.
inline int sbrFrameAmpRes(const SbrHeader &header, const SbrGrid &grid) {
    return grid.frameClass == kSbrFixFix && grid.envelopeCount == 1 ? 0 : header.ampRes;
}

// Balance values of a coupled pair: 0..24 for envelopes (3 dB steps around
// 12, equal channels), 0..12 for noise floors (6 dB steps around 6).
constexpr int kSbrLargestBalance = 24;
constexpr int kSbrLargestNoiseBalance = 12;

// The coded values of one channel in one frame; envelope e holds a value per
// band of its resolution (grid.freqRes[e]). The counts repeat the grid's.
struct SbrChannelFrame {
    SbrGrid grid;
    int envelopeCount;
    int noiseCount;
    // 1: the envelope values (and a coupled pair's balance) count 3 dB
    // steps, 0: 1.5 dB steps.
    int ampRes;
    int envelope[kSbrMaxEnvelopes][kSbrMaxMasterBands];
    int noise[kSbrMaxNoiseFloors][kSbrMaxNoiseBands];
    // 1: coded as differences to the envelope (noise floor) before, the
    // first one to the last of the frame before.
    int envelopeInTime[kSbrMaxEnvelopes];
    int noiseInTime[kSbrMaxNoiseFloors];
    int inverseFiltering[kSbrMaxNoiseBands]; // 0 off .. 3 strongest whitening
    // Added sinusoids: harmonic[b] = 1 has the decoder add a sine in the
    // middle QMF band of envelope band b; harmonicFlag = 0 sends none.
    int harmonicFlag;
    int harmonic[kSbrMaxMasterBands];
};

// One frame of replication data of one channel element (single or pair).
struct SbrElementFrame {
    int present; // 0: the element carries no replication data (LFE)
    int pair;
    // A coupled pair sends the level of both channels in channels[0] and
    // their balance in channels[1], with one grid and one whitening.
    int coupled;
    int sendHeader;
    // 0: the first envelope and noise floor code in frequency (after a
    // header, or when the frame before was coded in the other coupling).
    int timeAllowed;
    SbrHeader header;
    int envelopeBands; // high-resolution band count
    int noiseBands;
    SbrChannelFrame channels[kSbrElementChannels];
    // The last envelope and noise floor the decoder holds from the frame
    // before, which the first differences in time are taken against.
    int previousEnvelope[kSbrElementChannels][kSbrMaxMasterBands];
    int previousFreqRes[kSbrElementChannels]; // the resolution of previousEnvelope
    int previousNoise[kSbrElementChannels][kSbrMaxNoiseBands];
    // Parametric stereo (objectType 29): a single-channel element carries
    // the stereo data of the two input channels in its extended data.
    int psPresent;
    PsFrame ps;
};
