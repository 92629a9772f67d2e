#include "ps/ps_coding.h"

#include "ps/ps_huffman.h"

namespace {

int codewordBits(const SbrHuffmanTable &table, int difference) {
    SbrCodeword word = {0, 0};
    sbrCodeword(table, difference, &word); // every difference of the grids codes
    return word.length;
}

// 1 when time coding takes fewer bits (and is allowed).
int timeCheaper(const int *values, const int *previous, bool allowed, const SbrHuffmanTable &freq,
                const SbrHuffmanTable &time) {
    if (!allowed) return 0;
    return psValuesBits(values, previous, true, freq, time) <
           psValuesBits(values, previous, false, freq, time);
}

} // namespace

int psValuesBits(const int *values, const int *previous, bool inTime, const SbrHuffmanTable &freq,
                 const SbrHuffmanTable &time) {
    int bits = 0;
    for (int b = 0; b < kPsParameterBands; b++)
        bits += inTime ? codewordBits(time, values[b] - previous[b])
                       : codewordBits(freq, values[b] - (b > 0 ? values[b - 1] : 0));
    return bits;
}

// A frame has at most two envelopes: the one before the second is the first.
static_assert(kPsMaxEnvelopes == 2, "envelopes are coded against the first or the frame before");

const int *psIidBefore(const PsFrame &frame, int e) {
    return e == 0 ? frame.previousIid : frame.iid[0];
}

const int *psIccBefore(const PsFrame &frame, int e) {
    return e == 0 ? frame.previousIcc : frame.icc[0];
}

void choosePsDirections(PsFrame *frame) {
    const int *iidBefore = frame->previousIid, *iccBefore = frame->previousIcc;
    bool allowed = frame->timeAllowed;
    for (int e = 0; e < frame->envelopeCount && e < kPsMaxEnvelopes; e++) {
        const int *iid = frame->iid[e], *icc = frame->icc[e];
        frame->iidInTime[e] =
            timeCheaper(iid, iidBefore, allowed, kPsIidFreqCoarse, kPsIidTimeCoarse);
        frame->iccInTime[e] = timeCheaper(icc, iccBefore, allowed, kPsIccFreq, kPsIccTime);
        iidBefore = iid;
        iccBefore = icc;
        allowed = true; // later envelopes code against the one before
    }
}
