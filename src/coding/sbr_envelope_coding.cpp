#include "coding/sbr_envelope_coding.h"

#include <algorithm>

#include "coding/sbr_huffman.h"

namespace {

int differenceBits(const SbrHuffmanTable &table, int difference) {
    SbrCodeword word;
    return sbrCodeword(table, difference, &word) ? word.length : -1;
}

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
        limitRun(frame->channels[c].envelope, frame->envelopeBands, kSbrEnvelopeFreq15.offset);
        limitRun(frame->channels[c].noise, frame->noiseBands, kSbrEnvelopeFreq30.offset);
    }
}

void chooseSbrDirections(SbrElementFrame *frame) {
    const int channels = frame->pair ? 2 : 1;
    for (int c = 0; c < channels; c++) {
        SbrChannelFrame &ch = frame->channels[c];
        const SbrChannelFrame &prev = frame->previous[c];
        const int envFreq = sbrEnvelopeBits(ch.envelope, prev.envelope, frame->envelopeBands, false);
        const int envTime = sbrEnvelopeBits(ch.envelope, prev.envelope, frame->envelopeBands, true);
        ch.envelopeInTime = !frame->sendHeader && envTime >= 0 && envTime < envFreq;
        const int noiseFreq = sbrNoiseBits(ch.noise, prev.noise, frame->noiseBands, false);
        const int noiseTime = sbrNoiseBits(ch.noise, prev.noise, frame->noiseBands, true);
        ch.noiseInTime = !frame->sendHeader && noiseTime >= 0 && noiseTime < noiseFreq;
    }
}
