/*
 * Limits the envelope and noise-floor values of a replication frame to codable steps, then picks
 * the cheaper of frequency and time differences for each set. limitSbrDifferences has to run
 * before chooseSbrDirections, which takes frequency coding as possible and prices the values as
 * they stand. Nothing is written to a stream here: the bits are only counted, and the choice is
 * left in envelopeInTime and noiseInTime.
 */
#include "coding/sbr_envelope_coding.h"

#include <algorithm>

#include "coding/sbr_huffman.h"

namespace {

int differenceBits(const SbrHuffmanTable &table, int difference) {
    SbrCodeword word;
    return sbrCodeword(table, difference, &word) ? word.length : -1;
}

// One difference without a codeword makes the whole run -1. In frequency, band 0 costs startBits
// and previous is not read; in time, band 0 is a difference like the others.
int valuesBits(const int *values, const int *previous, int count, bool inTime, int startBits,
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

// Works upward from values[0], which stays as it is, and each band is held against its already
// limited neighbour: with a step of 2, 10, 15, 9 becomes 10, 12, 10.
void limitRun(int *values, int count, int largestStep) {
    for (int b = 1; b < count; b++)
        values[b] = std::clamp(values[b], values[b - 1] - largestStep, values[b - 1] + largestStep);
}

} // namespace

int sbrEnvelopeBits(const int *values, const int *previous, int count, bool inTime) {
    return valuesBits(values, previous, count, inTime, kSbrEnvelopeStartBits, kSbrEnvelopeFreq15,
                      kSbrEnvelopeTime15);
}

int sbrNoiseBits(const int *values, const int *previous, int count, bool inTime) {
    return valuesBits(values, previous, count, inTime, kSbrNoiseStartBits, kSbrEnvelopeFreq30,
                      kSbrNoiseTime30);
}

void limitSbrDifferences(SbrElementFrame *frame) {
    const int channels = frame->pair ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        SbrChannelFrame &ch = frame->channels[c];
        for (int e = 0; e < ch.envelopeCount; e++)
            limitRun(ch.envelope[e], frame->envelopeBands, kSbrEnvelopeFreq15.offset);
        // The limit comes from the table that sbrNoiseBits uses in frequency.
        for (int n = 0; n < ch.noiseCount; n++)
            limitRun(ch.noise[n], frame->noiseBands, kSbrEnvelopeFreq30.offset);
    }
}

const int *sbrEnvelopeBefore(const SbrElementFrame &frame, int c, int e) {
    return e == 0 ? frame.previousEnvelope[c] : frame.channels[c].envelope[e - 1];
}

const int *sbrNoiseBefore(const SbrElementFrame &frame, int c, int n) {
    return n == 0 ? frame.previousNoise[c] : frame.channels[c].noise[n - 1];
}

void chooseSbrDirections(SbrElementFrame *frame) {
    const int channels = frame->pair ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        SbrChannelFrame &ch = frame->channels[c];
        // After a header only the first envelope and noise floor code in
        // frequency; the later ones may follow the ones before them.
        for (int e = 0; e < ch.envelopeCount; e++) {
            const int *before = sbrEnvelopeBefore(*frame, c, e);
            const int inFreq = sbrEnvelopeBits(ch.envelope[e], before, frame->envelopeBands, false);
            const int inTime = sbrEnvelopeBits(ch.envelope[e], before, frame->envelopeBands, true);
            // A time cost of -1 would compare as cheapest, so it is ruled out first. A tie stays
            // in frequency.
            ch.envelopeInTime[e] =
                !(frame->sendHeader && e == 0) && inTime >= 0 && inTime < inFreq;
        }
        for (int n = 0; n < ch.noiseCount; n++) {
            const int *before = sbrNoiseBefore(*frame, c, n);
            const int inFreq = sbrNoiseBits(ch.noise[n], before, frame->noiseBands, false);
            const int inTime = sbrNoiseBits(ch.noise[n], before, frame->noiseBands, true);
            ch.noiseInTime[n] = !(frame->sendHeader && n == 0) && inTime >= 0 && inTime < inFreq;
        }
    }
}
