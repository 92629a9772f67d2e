// The parametric stereo side of the high-efficiency wrapper (objectType
// 29): the two input channels' frames, their QMF slots on the same grid as
// the mono channel that the core and the replication code, the downmix
// into that channel, and the stereo data of each frame.
#pragma once

#include "analysis/qmf_analysis.h"
#include "core/sbr_frame.h"
#include "ps/ps_downmix.h"

// Rows of slots kept per channel (the two frames before and this frame)
// and input samples per frame, as for the mono channel.
constexpr int kHeStereoRows = 3 * kQmfSlotsPerFrame;
constexpr int kHeStereoFrameLength = kQmfSlotsPerFrame * kQmfSlotLength;

// Rows of the buffers the window of kHeStereoRows slides through (see
// advanceQmfRows): three spare frames.
constexpr int kHeStereoCapacity = kHeStereoRows + 3 * kQmfSlotsPerFrame;

struct HeStereo {
    QmfState qmf[2];
    double re[2][kHeStereoCapacity][kQmfBands];
    double im[2][kHeStereoCapacity][kQmfBands];
    int firstRow; // of the window of kHeStereoRows in re and im
    double input[2][kHeStereoFrameLength]; // the frame being collected
    PsDownmix downmix;
    int lastIid[kPsParameterBands]; // the values last sent
    int lastIcc[kPsParameterBands];
};

void resetHeStereo(HeStereo *stereo);
// Analyses the collected frame of both channels (the previous frames'
// slots move down a frame) and writes their downmix, at the gain measured
// below QMF band kx, into mono (a frame of input samples).
void analyseHeStereo(HeStereo *stereo, const QmfTables *tables, int kx, double *mono);
// Replaces the mono channel's newest frame of slots from QMF band kx up by
// the pair's downmix scaled per band.
void downmixHeReplicatedBand(const HeStereo &stereo, int kx, double (*monoRe)[kQmfBands],
                             double (*monoIm)[kQmfBands]);
// The stereo data of the frame measured from row firstRow on, into f (the
// stereo header goes with the replication header).
void describeHeStereo(HeStereo *stereo, int firstRow, SbrElementFrame *f);
