// Reads spectral band replication data back the way a decoder does, written
// from the frame syntax independently of the encoder's writer: the time
// grid's fields into envelope borders, and the envelope and noise-floor
// values from their differences (in time against the envelope before, read
// across frequency resolutions by band frequencies). Single channel elements
// only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/sbr_frame.h"
#include "support/bit_reader.h"

namespace sbrread {

struct Grid {
    int frameClass = 0;
    int envelopes = 0;
    int border[6] = {};
    int pointer = 0;
    int freqRes[5] = {};
    // Derived: the noise floors and their borders, the attack envelope (-1:
    // none) in which no noise is added.
    int noiseFloors = 0;
    int noiseBorder[3] = {};
    int transient = -1;
};

// What a decoder keeps from one frame to the next.
struct State {
    int envelope[kSbrMaxMasterBands] = {};
    int freqRes = 1;
    int noise[kSbrMaxNoiseBands] = {};
    int overhang = 0; // the trailing border less a frame
    int ampRes = 0;   // the last header's step size (1: 3 dB)
};

struct Channel {
    bool header = false; // the fill element carried the header
    Grid grid;
    bool continues = false; // the leading border is where the frame before ended
    int envelopeInTime[5] = {};
    int noiseInTime[2] = {};
    int envelope[5][kSbrMaxMasterBands] = {};
    int noise[2][kSbrMaxNoiseBands] = {};
    int ampRes = 0; // the step the frame's envelopes count in
    int harmonic[kSbrMaxMasterBands] = {};
};

// Reads one grid; false for what a decoder refuses (more than 4 envelopes
// of fixed borders or 5 of variable ones, a pointer past the envelopes,
// borders that do not rise).
bool readGrid(BitReader &r, Grid *g);

// Reads a fill element that carries the replication data of one single
// channel element (id, count, extension type, header, data, extended data),
// at the step the header and the grid give, updating state; false unless
// every field is what this encoder sends and the payload ends exactly at its
// count.
bool readFill(BitReader &r, const SbrBands &bands, State *state, Channel *out);

// The fill element of a raw frame of a one-channel stream, read with
// readFill; false when the frame holds none that reads cleanly.
bool findFill(const std::vector<uint8_t> &frame, const SbrBands &bands, State *state, Channel *out);

} // namespace sbrread
