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
    int ampRes;    // 1: 3 dB steps for frames of more than one envelope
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

// Envelopes per frame (fixed borders dividing the frame evenly: 1, 2 or 4)
// and noise floors per frame (1, or 2 with more than one envelope).
constexpr int kSbrMaxEnvelopes = 4;
constexpr int kSbrMaxNoiseFloors = 2;

// Balance values of a coupled pair: 0..24 for envelopes (3 dB steps around
// 12, equal channels), 0..12 for noise floors (6 dB steps around 6).
constexpr int kSbrLargestBalance = 24;
constexpr int kSbrLargestNoiseBalance = 12;

// The coded values of one channel in one frame, at high frequency
// resolution.
struct SbrChannelFrame {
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
    int previousNoise[kSbrElementChannels][kSbrMaxNoiseBands];
    // Parametric stereo (objectType 29): a single-channel element carries
    // the stereo data of the two input channels in its extended data.
    int psPresent;
    PsFrame ps;
};
