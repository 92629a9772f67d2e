// Chooses how each channel's envelopes and noise floors of a replication
// frame are coded: as differences along frequency (the first value in plain
// bits) or along time (from the envelope or noise floor before), whichever
// takes fewer bits. The balance channel of a coupled pair has its own tables.
#pragma once

#include "sbr/sbr_huffman.h"
#include "core/sbr_frame.h"

// The tables and plain start bits of one channel's values.
struct SbrValueCoding {
    const SbrHuffmanTable *envelopeFreq, *envelopeTime;
    const SbrHuffmanTable *noiseFreq, *noiseTime;
    int envelopeStartBits, noiseStartBits;
};

// Channel c of the frame: the balance coding for the second channel of a
// coupled pair, otherwise the plain one, each at the channel's step size.
const SbrValueCoding &sbrValueCoding(const SbrElementFrame &frame, int c);

// Bits of values[0..count) coded in time (against previous) or in
// frequency; -1 when a difference is outside the table.
int sbrValuesBits(const int *values, const int *previous, int count, bool inTime, int startBits,
                  const SbrHuffmanTable &freq, const SbrHuffmanTable &time);

// Limits the differences between neighbouring bands to what the frequency
// tables code, so that frequency coding is always possible.
void limitSbrDifferences(SbrElementFrame *frame);
// Sets the coding directions of every channel.
void chooseSbrDirections(SbrElementFrame *frame);
// Values of envelope e of channel c (the bands of its resolution).
int sbrEnvelopeValueCount(const SbrElementFrame &frame, int c, int e);
// Envelope values at resolution `from` as a decoder reads them at resolution
// `to` when it adds differences in time (highCount: high-resolution bands):
// a low-resolution band takes the value of the high band that starts at its
// start, a high band the value of the low band that holds it.
void mapSbrEnvelope(const int *values, int from, int to, int highCount, int *mapped);
// What envelope e of channel c is coded against in time, at its resolution
// (the envelope before, mapped from that one's resolution).
void sbrEnvelopeBefore(const SbrElementFrame &frame, int c, int e, int *before);
// What noise floor n of channel c is coded against in time.
const int *sbrNoiseBefore(const SbrElementFrame &frame, int c, int n);
