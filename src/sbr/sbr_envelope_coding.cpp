/*
 * Prices and settles how the quantized envelope and noise values of an element frame are coded: as
 * differences between neighbouring bands or from the values before them in time.
 * limitSbrDifferences first rewrites the values so that steps across frequency stay within the
 * table's offset, then chooseSbrDirections counts the bits both ways and stores the cheaper
 * direction. Both take their tables from sbrValueCoding, so the coupling flag and amplitude
 * resolution must be settled before either runs.
 */
#include "sbr/sbr_envelope_coding.h"

#include <algorithm>

namespace {

// Noise floors coded across frequency share the 3 dB envelope table; only their time differences
// have a table of their own.
const SbrValueCoding kPlainCoding = {
    &kSbrEnvelopeFreq15, &kSbrEnvelopeTime15, &kSbrEnvelopeFreq30, &kSbrNoiseTime30, 7, 5};
const SbrValueCoding kBalanceCoding = {
    &kSbrBalanceFreq15, &kSbrBalanceTime15, &kSbrBalanceFreq30, &kSbrNoiseBalanceTime30, 6, 5};
const SbrValueCoding kCoarsePlainCoding = {
    &kSbrEnvelopeFreq30, &kSbrEnvelopeTime30, &kSbrEnvelopeFreq30, &kSbrNoiseTime30, 6, 5};
const SbrValueCoding kCoarseBalanceCoding = {
    &kSbrBalanceFreq30, &kSbrBalanceTime30, &kSbrBalanceFreq30, &kSbrNoiseBalanceTime30, 5, 5};

// Returns -1 where the table has no codeword for the difference.
int differenceBits(const SbrHuffmanTable &table, int difference) {
    SbrCodeword word;
    return sbrCodeword(table, difference, &word) ? word.length : -1;
}

// Each value is held against its already limited neighbour, so a jump spreads upward: with a
// largest step of 60, the run 0, 100, 100 becomes 0, 60, 100. The first value stays as it is.
void limitRun(int *values, int count, int largestStep) {
    for (int b = 1; b < count; b++)
        values[b] = std::clamp(values[b], values[b - 1] - largestStep, values[b - 1] + largestStep);
}

} // namespace

const SbrValueCoding &sbrValueCoding(const SbrElementFrame &frame, int c) {
    // A coupled pair's balance channel follows the level channel's grid.
    const bool balance = frame.coupled && c == 1;
    if (frame.channels[balance ? 0 : c].ampRes)
        return balance ? kCoarseBalanceCoding : kCoarsePlainCoding;
    return balance ? kBalanceCoding : kPlainCoding;
}

// Across frequency the first value costs startBits and the rest are differences from the band
// below; in time every value, the first included, is a difference from previous. A single
// difference without a codeword makes the whole run uncodable, returned as -1.
int sbrValuesBits(const int *values, const int *previous, int count, bool inTime, int startBits,
                  const SbrHuffmanTable &freq, const SbrHuffmanTable &time) {
    int bits = inTime ? 0 : startBits;
    for (int b = inTime ? 0 : 1; b < count; b++) {
        const int d = inTime ? values[b] - previous[b] : values[b] - values[b - 1];
        const int n = differenceBits(inTime ? time : freq, d);
        if (n < 0) return -1;
        bits += n;
    }
    return bits;
}

// Only steps across frequency are limited. Time differences may still lack a codeword, which
// chooseSbrDirections handles by falling back to frequency.
void limitSbrDifferences(SbrElementFrame *frame) {
    const int channels = frame->pair ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        SbrChannelFrame &ch = frame->channels[c];
        const SbrValueCoding &coding = sbrValueCoding(*frame, c);
        for (int e = 0; e < ch.envelopeCount; e++)
            limitRun(ch.envelope[e], sbrEnvelopeValueCount(*frame, c, e),
                     coding.envelopeFreq->offset);
        for (int n = 0; n < ch.noiseCount; n++)
            limitRun(ch.noise[n], frame->noiseBands, coding.noiseFreq->offset);
    }
}

// The low count rounds up: 7 high bands give 4 low ones.
int sbrEnvelopeValueCount(const SbrElementFrame &frame, int c, int e) {
    const int high = frame.envelopeBands;
    return frame.channels[c].grid.freqRes[e] != kSbrLowResolution ? high : (high + 1) / 2;
}

// The low-resolution bands are every second high-resolution band, counted
// down from the top: with an odd count of high bands the lowest low band
// spans one high band.
void mapSbrEnvelope(const int *values, int from, int to, int highCount, int *mapped) {
    const int odd = highCount & 1;
    const int lowCount = (highCount + 1) / 2;
    if (from == to) {
        std::copy(values, values + (to != kSbrLowResolution ? highCount : lowCount), mapped);
    } else if (to == kSbrLowResolution) {
        // Takes the lowest high band inside each low band: 5 high bands give indices 0, 1, 3. Band
        // 0 is set apart because 2 * k - odd would be -1 there for an odd count.
        for (int k = 0; k < lowCount; k++) mapped[k] = values[k == 0 ? 0 : 2 * k - odd];
    } else {
        // Repeats each low value over the high bands it spans: for 5 high bands the indices are 0,
        // 1, 1, 2, 2.
        for (int k = 0; k < highCount; k++) mapped[k] = values[(k + odd) / 2];
    }
}

// The values before are converted to envelope e's own resolution, so that they can be subtracted
// band by band.
void sbrEnvelopeBefore(const SbrElementFrame &frame, int c, int e, int *before) {
    const SbrChannelFrame &ch = frame.channels[c];
    const int *values = e == 0 ? frame.previousEnvelope[c] : ch.envelope[e - 1];
    const int from = e == 0 ? frame.previousFreqRes[c] : ch.grid.freqRes[e - 1];
    mapSbrEnvelope(values, from, ch.grid.freqRes[e], frame.envelopeBands, before);
}

const int *sbrNoiseBefore(const SbrElementFrame &frame, int c, int n) {
    return n == 0 ? frame.previousNoise[c] : frame.channels[c].noise[n - 1];
}

void chooseSbrDirections(SbrElementFrame *frame) {
    const int channels = frame->pair ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        SbrChannelFrame &ch = frame->channels[c];
        const SbrValueCoding &k = sbrValueCoding(*frame, c);
        // The first envelope and noise floor look back to the frame before
        // only where that is allowed; the later ones may always follow the
        // ones before them.
        for (int e = 0; e < ch.envelopeCount; e++) {
            int before[kSbrMaxMasterBands];
            sbrEnvelopeBefore(*frame, c, e, before);
            const int n = sbrEnvelopeValueCount(*frame, c, e);
            const int inFreq = sbrValuesBits(ch.envelope[e], before, n, false, k.envelopeStartBits,
                                             *k.envelopeFreq, *k.envelopeTime);
            const int inTime = sbrValuesBits(ch.envelope[e], before, n, true, k.envelopeStartBits,
                                             *k.envelopeFreq, *k.envelopeTime);
            // A tie goes to frequency, as does a time run that cannot be coded.
            ch.envelopeInTime[e] = (frame->timeAllowed || e > 0) && inTime >= 0 && inTime < inFreq;
        }
        for (int q = 0; q < ch.noiseCount; q++) {
            const int *before = sbrNoiseBefore(*frame, c, q);
            const int n = frame->noiseBands;
            const int inFreq = sbrValuesBits(ch.noise[q], before, n, false, k.noiseStartBits,
                                             *k.noiseFreq, *k.noiseTime);
            const int inTime = sbrValuesBits(ch.noise[q], before, n, true, k.noiseStartBits,
                                             *k.noiseFreq, *k.noiseTime);
            ch.noiseInTime[q] = (frame->timeAllowed || q > 0) && inTime >= 0 && inTime < inFreq;
        }
    }
}
