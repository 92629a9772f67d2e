/*
 * Runs each stereo frame in a fixed order. The collected input is first turned into QMF slots and
 * a mono downmix, which advances the row window. The later steps read that window, one to replace
 * the mono slots from band kx up, the other to quantise and code the stereo parameters. The gain
 * and the last parameters carry over between frames.
 */
#include "ps/ps_encoder.h"

#include <cstring>

#include "ps/ps_analysis.h"
#include "ps/ps_coding.h"
#include "ps/ps_parameters.h"

namespace {

constexpr int kNewest = kHeStereoRows - kQmfSlotsPerFrame;

PsSlotRows rows(const HeStereo &stereo, int c) {
    return {stereo.re[c] + stereo.firstRow, stereo.im[c] + stereo.firstRow};
}

} // namespace

void resetHeStereo(HeStereo *stereo) {
    std::memset(stereo, 0, sizeof *stereo);
    for (QmfState &q : stereo->qmf) resetQmfState(&q);
    resetPsDownmix(&stereo->downmix);
}

void analyseHeStereo(HeStereo *st, const QmfTables *tables, int kx, double *mono) {
    // Moving the rows every frame took 7 % of the instructions of HE-AAC v2
    // at 32 kbit/s, with the mono channel's.
    int first = 0;
    for (int c = 0; c < 2; c++) {
        first = advanceQmfRows(st->re[c], st->im[c], st->firstRow, kHeStereoRows,
                               kHeStereoCapacity, kQmfSlotsPerFrame);
        qmfAnalyse(tables, &st->qmf[c], st->input[c], kQmfSlotsPerFrame,
                   st->re[c] + first + kNewest, st->im[c] + first + kNewest);
    }
    // Stored only after the loop, so that both channels slide from the same old start.
    st->firstRow = first;
    const double gain =
        psCoreGain(rows(*st, 0), rows(*st, 1), kNewest, kQmfSlotsPerFrame, kx, st->downmix.gain);
    downmixPsFrame(&st->downmix, st->input[0], st->input[1], kHeStereoFrameLength, gain, mono);
}

void downmixHeReplicatedBand(const HeStereo &stereo, int kx, double (*monoRe)[kQmfBands],
                             double (*monoIm)[kQmfBands]) {
    // The mono rows share the window's numbering: row kNewest is the first one written.
    downmixPsSlots(rows(stereo, 0), rows(stereo, 1), kNewest, kQmfSlotsPerFrame, kx, monoRe,
                   monoIm);
}

void describeHeStereo(HeStereo *st, int firstRow, SbrElementFrame *f) {
    const int at = st->firstRow;
    const PsChannelSlots left = {st->re[0] + at, st->im[0] + at},
                         right = {st->re[1] + at, st->im[1] + at};
    constexpr int kHalf = kQmfSlotsPerFrame / 2;
    PsBandSums first, second;
    // The hybrid filters read kPsHybridReach rows either side, so firstRow must lie between
    // kPsHybridReach and kNewest - kPsHybridReach.
    measurePsBands(left, right, firstRow, kHalf, &first);
    measurePsBands(left, right, firstRow + kHalf, kHalf, &second);
    PsFrame &ps = f->ps;
    f->psPresent = 1;
    ps.sendHeader = f->sendHeader;
    ps.timeAllowed = !f->sendHeader;
    choosePsEnvelopes(first, second, &ps);
    std::memcpy(ps.previousIid, st->lastIid, sizeof st->lastIid);
    std::memcpy(ps.previousIcc, st->lastIcc, sizeof st->lastIcc);
    choosePsDirections(&ps);
    // The last envelope sent becomes the next frame's time reference, saved only after the old one
    // was copied into the frame.
    std::memcpy(st->lastIid, ps.iid[ps.envelopeCount - 1], sizeof st->lastIid);
    std::memcpy(st->lastIcc, ps.icc[ps.envelopeCount - 1], sizeof st->lastIcc);
}
