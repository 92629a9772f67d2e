/*
 * Turns one channel element's replication frame into a fill element, or only counts its bits. The
 * helpers hand the same write flag down to countedField and add up the widths it returns, so a
 * count and a real write run through one code path and cannot drift apart. writeSbrFill relies on
 * this: it runs the payload once without writing to learn its length, sends that length, then runs
 * the payload again. sbrFrameExtension wraps this as a callback over an array of frames. Field
 * order is part of the format, so statements here cannot be rearranged freely.
 */
#include "sbr/sbr_writer.h"

#include "ps/ps_writer.h"

#include "sbr/sbr_envelope_coding.h"
#include "sbr/sbr_huffman.h"

namespace {

constexpr int kFillElementId = 6;
constexpr int kSbrExtensionType = 13; // replication data without a checksum
// The fill count has four bits; 15 says that an escape byte adds count - 14.
constexpr int kPlainCountLimit = 15;
// A count of 15 is sent as 15 and an escape byte of 1. The byte ends at 255, so the largest count
// that can be sent is 269 bytes.
constexpr int kEscapeBias = 14;

int codeword(BitStream *stream, const SbrHuffmanTable &table, int difference, int write) {
    SbrCodeword word = {0, 0};
    sbrCodeword(table, difference, &word); // directions were chosen so every difference codes
    return countedField(stream, word.code, word.length, write);
}

int writeHeader(const SbrHeader &h, BitStream *s, int write) {
    const SbrHeader &defaults = kSbrDefaultHeader;
    // Each optional group goes out whole as soon as one of its fields differs from the default;
    // otherwise a reader falls back on the defaults, so kSbrDefaultHeader must hold the values the
    // format prescribes. The header takes 16 bits without the groups, 5 more with the first and 6
    // more with the second.
    const int scale = h.freqScale != defaults.freqScale || h.alterScale != defaults.alterScale ||
                      h.noiseBands != defaults.noiseBands;
    const int limiter =
        h.limiterBands != defaults.limiterBands || h.limiterGains != defaults.limiterGains ||
        h.interpolFreq != defaults.interpolFreq || h.smoothingMode != defaults.smoothingMode;
    int bits = countedField(s, h.ampRes, 1, write);
    bits += countedField(s, h.startFreq, 4, write);
    bits += countedField(s, h.stopFreq, 4, write);
    bits += countedField(s, h.xoverBand, 3, write);
    bits += countedField(s, 0, 2, write); // reserved
    bits += countedField(s, scale, 1, write);
    bits += countedField(s, limiter, 1, write);
    if (scale) {
        bits += countedField(s, h.freqScale, 2, write);
        bits += countedField(s, h.alterScale, 1, write);
        bits += countedField(s, h.noiseBands, 2, write);
    }
    if (limiter) {
        bits += countedField(s, h.limiterBands, 2, write);
        bits += countedField(s, h.limiterGains, 2, write);
        bits += countedField(s, h.interpolFreq, 1, write);
        bits += countedField(s, h.smoothingMode, 1, write);
    }
    return bits;
}

// Relative borders are sent as (length - 2) / 2: the ones after the leading
// border forward from it, the ones before the trailing border back from it.
int writeLeadRelatives(const SbrGrid &g, BitStream *s, int write) {
    // Two bits hold lengths 2, 4, 6 and 8 as 0 to 3. An odd length would be rounded down by the
    // division and move the border, which is why relativesFit turns such grids away.
    int bits = 0;
    for (int i = 0; i < g.leadRelatives; i++)
        bits += countedField(s, (g.border[i + 1] - g.border[i] - 2) / 2, 2, write);
    return bits;
}

int writeTrailRelatives(const SbrGrid &g, BitStream *s, int write) {
    const int n = g.envelopeCount;
    // Borders 0, 6, 10, 16 with two trailing relatives send 2 for 10..16 and then 1 for 6..10. The
    // first envelope is not sent, as its length is what remains.
    int bits = 0;
    for (int i = 0; i < g.trailRelatives; i++)
        bits += countedField(s, (g.border[n - i] - g.border[n - i - 1] - 2) / 2, 2, write);
    return bits;
}

// The pointer and the resolutions, which a grid of a fixed leading border
// sends from the last envelope to the first.
int writePointerAndResolutions(const SbrGrid &g, BitStream *s, int write) {
    const int n = g.envelopeCount;
    // The envelope count is not a field in these classes. A reader takes it as the relative
    // borders plus one, so leadRelatives + trailRelatives must equal n - 1, or the pointer width
    // and the number of resolution bits come out wrong.
    int bits = countedField(s, g.pointer, sbrPointerBits(n), write);
    for (int e = 0; e < n; e++)
        bits += countedField(s, g.freqRes[g.frameClass == kSbrFixVar ? n - 1 - e : e], 1, write);
    return bits;
}

int writeGrid(const SbrChannelFrame &c, BitStream *s, int write) {
    const SbrGrid &g = c.grid;
    const int n = g.envelopeCount;
    int bits = countedField(s, g.frameClass, 2, write);
    switch (g.frameClass) {
    case kSbrFixFix:
        // n - 1 is right for one and two envelopes (0 and 1) but would give 3 for four, hence the
        // separate case.
        bits += countedField(s, n == 4 ? 2 : n - 1, 2, write); // log2 envelopes
        // One bit stands for all envelopes; settleSbrGrid picks this class only when their
        // resolutions are equal.
        return bits + countedField(s, g.freqRes[0], 1, write);
    case kSbrFixVar:
        // Sent as the overhang past the frame, 0 to 3 slots: a border two slots beyond the end
        // sends 2.
        bits += countedField(s, g.border[n] - kSbrTimeSlots, 2, write);
        bits += countedField(s, g.trailRelatives, 2, write);
        bits += writeTrailRelatives(g, s, write);
        break;
    case kSbrVarFix:
        bits += countedField(s, g.border[0], 2, write);
        bits += countedField(s, g.leadRelatives, 2, write);
        bits += writeLeadRelatives(g, s, write);
        break;
    default:
        bits += countedField(s, g.border[0], 2, write);
        bits += countedField(s, g.border[n] - kSbrTimeSlots, 2, write);
        bits += countedField(s, g.leadRelatives, 2, write) +
                countedField(s, g.trailRelatives, 2, write);
        bits += writeLeadRelatives(g, s, write) + writeTrailRelatives(g, s, write);
        break;
    }
    return bits + writePointerAndResolutions(g, s, write);
}

int writeDirections(const SbrChannelFrame &c, BitStream *s, int write) {
    int bits = 0;
    for (int e = 0; e < c.envelopeCount; e++)
        bits += countedField(s, c.envelopeInTime[e], 1, write);
    for (int n = 0; n < c.noiseCount; n++) bits += countedField(s, c.noiseInTime[n], 1, write);
    return bits;
}

int writeInverseFiltering(const SbrElementFrame &f, const SbrChannelFrame &c, BitStream *s,
                          int write) {
    int bits = 0;
    // Whitening modes follow the noise band layout, one mode of 0 to 3 per noise band.
    for (int b = 0; b < f.noiseBands; b++) bits += countedField(s, c.inverseFiltering[b], 2, write);
    return bits;
}

// Sends a row of values as differences. Along frequency, 10, 12, 11 goes out as the plain start
// value 10, then +2 and -1. In time, against a previous row 9, 12, 10, the same values go out as
// +1, 0, +1 with no start value. Each difference must have a codeword in the table used.
int writeValues(const int *values, const int *previous, int count, bool inTime, int startBits,
                const SbrHuffmanTable &freq, const SbrHuffmanTable &time, BitStream *s, int write) {
    int bits = 0;
    // The start value is an unsigned field, so values[0] must not be negative and must fit in
    // startBits. It is sent whatever count is, so a row needs at least one value.
    if (!inTime) bits += countedField(s, static_cast<uint32_t>(values[0]), startBits, write);
    for (int b = inTime ? 0 : 1; b < count; b++)
        bits += codeword(s, inTime ? time : freq,
                         inTime ? values[b] - previous[b] : values[b] - values[b - 1], write);
    return bits;
}

int writeEnvelope(const SbrElementFrame &f, int c, BitStream *s, int write) {
    const SbrChannelFrame &ch = f.channels[c];
    const SbrValueCoding &k = sbrValueCoding(f, c);
    int bits = 0;
    for (int e = 0; e < ch.envelopeCount; e++) {
        int before[kSbrMaxMasterBands];
        // Envelopes of one frame can differ in resolution, so the reference row and the value
        // count are fetched anew for each. writeValues reads the row only when the envelope is
        // coded in time.
        sbrEnvelopeBefore(f, c, e, before);
        bits += writeValues(ch.envelope[e], before, sbrEnvelopeValueCount(f, c, e),
                            ch.envelopeInTime[e], k.envelopeStartBits, *k.envelopeFreq,
                            *k.envelopeTime, s, write);
    }
    return bits;
}

int writeNoise(const SbrElementFrame &f, int c, BitStream *s, int write) {
    const SbrChannelFrame &ch = f.channels[c];
    const SbrValueCoding &k = sbrValueCoding(f, c);
    int bits = 0;
    // Unlike envelopes, all noise floors have the same number of values, noiseBands.
    for (int n = 0; n < ch.noiseCount; n++)
        bits += writeValues(ch.noise[n], sbrNoiseBefore(f, c, n), f.noiseBands, ch.noiseInTime[n],
                            k.noiseStartBits, *k.noiseFreq, *k.noiseTime, s, write);
    return bits;
}

// Added sinusoids: the flag, then one bit per envelope band when it is set.
int writeHarmonics(const SbrElementFrame &f, const SbrChannelFrame &c, BitStream *s, int write) {
    int bits = countedField(s, c.harmonicFlag ? 1 : 0, 1, write);
    if (c.harmonicFlag)
        for (int b = 0; b < f.envelopeBands; b++)
            bits += countedField(s, c.harmonic[b] ? 1 : 0, 1, write);
    return bits;
}

int writeSingle(const SbrElementFrame &f, BitStream *s, int write) {
    int bits = countedField(s, 0, 1, write); // no extra data
    // The grid has to come before the rest, since it tells a reader how many directions, envelopes
    // and noise floors follow.
    bits += writeGrid(f.channels[0], s, write);
    bits += writeDirections(f.channels[0], s, write);
    bits += writeInverseFiltering(f, f.channels[0], s, write);
    bits += writeEnvelope(f, 0, s, write);
    bits += writeNoise(f, 0, s, write);
    bits += writeHarmonics(f, f.channels[0], s, write);
    return bits;
}

// A coupled pair: one grid and whitening, the level then the balance; each
// channel has its own sinusoids.
int writeCoupledPair(const SbrElementFrame &f, BitStream *s, int write) {
    int bits = countedField(s, 0, 1, write); // no extra data
    bits += countedField(s, 1, 1, write);    // coupling
    bits += writeGrid(f.channels[0], s, write);
    // Channel 1 uses its own counts here although only channel 0's grid is sent, so both channels
    // must have the same numbers of envelopes and noise floors.
    bits += writeDirections(f.channels[0], s, write) + writeDirections(f.channels[1], s, write);
    bits += writeInverseFiltering(f, f.channels[0], s, write);
    bits += writeEnvelope(f, 0, s, write) + writeNoise(f, 0, s, write);
    bits += writeEnvelope(f, 1, s, write) + writeNoise(f, 1, s, write);
    bits += writeHarmonics(f, f.channels[0], s, write) + writeHarmonics(f, f.channels[1], s, write);
    return bits;
}

// The two channels of a pair coded apart.
int writePair(const SbrElementFrame &f, BitStream *s, int write) {
    if (f.coupled) return writeCoupledPair(f, s, write);
    int bits = countedField(s, 0, 1, write); // no extra data
    bits += countedField(s, 0, 1, write);    // no coupling
    bits += writeGrid(f.channels[0], s, write) + writeGrid(f.channels[1], s, write);
    bits += writeDirections(f.channels[0], s, write) + writeDirections(f.channels[1], s, write);
    bits += writeInverseFiltering(f, f.channels[0], s, write) +
            writeInverseFiltering(f, f.channels[1], s, write);
    // Uncoupled, the envelopes of both channels precede any noise; the coupled layout finishes
    // channel 0's envelopes and noise before channel 1's.
    bits += writeEnvelope(f, 0, s, write) + writeEnvelope(f, 1, s, write);
    bits += writeNoise(f, 0, s, write) + writeNoise(f, 1, s, write);
    bits += writeHarmonics(f, f.channels[0], s, write) + writeHarmonics(f, f.channels[1], s, write);
    return bits;
}

// The extension payload after its type: header flag, header, data and the
// extended-data flag.
int writePayload(const SbrElementFrame &f, BitStream *s, int write) {
    int bits = countedField(s, f.sendHeader, 1, write);
    if (f.sendHeader) bits += writeHeader(f.header, s, write);
    bits += f.pair ? writePair(f, s, write) : writeSingle(f, s, write);
    // Parametric stereo goes only with a single channel element; for a pair psPresent is ignored.
    // No flag is written here ahead of writePsExtension, so that call has to send it.
    if (f.psPresent && !f.pair)
        bits += writePsExtension(f.ps, s, write);
    else
        bits += countedField(s, 0, 1, write); // no extended data
    return bits;
}

} // namespace

int writeSbrFill(const SbrElementFrame &frame, BitStream *stream, int write) {
    // The byte count precedes the payload, so the length must be known first; the 4 is the
    // extension type. A payload of 117 bits gives 121, hence 16 bytes, sent as 15 and escape 2,
    // with 7 fill bits: 143 bits in all.
    const int payloadBits = 4 + writePayload(frame, stream, 0);
    const int count = (payloadBits + 7) / 8;
    int bits = countedField(stream, kFillElementId, 3, write);
    if (count < kPlainCountLimit) {
        bits += countedField(stream, count, 4, write);
    } else {
        bits += countedField(stream, kPlainCountLimit, 4, write);
        bits += countedField(stream, count - kEscapeBias, 8, write);
    }
    bits += countedField(stream, kSbrExtensionType, 4, write);
    // Must produce exactly the bits counted above, so the frame may not change between the two
    // passes.
    bits += writePayload(frame, stream, write);
    bits += countedField(stream, 0, 8 * count - payloadBits, write); // fill to the counted bytes
    return bits;
}

namespace {

// An absent frame adds no bits, not even an empty fill element. The cast requires context to be
// the array given to sbrFrameExtension, indexed by the element's first channel.
int writeElementFill(const void *context, int element, BitStream *stream, int write) {
    const SbrElementFrame &frame = static_cast<const SbrElementFrame *>(context)[element];
    return frame.present ? writeSbrFill(frame, stream, write) : 0;
}

} // namespace

FrameExtension sbrFrameExtension(const SbrElementFrame *frames) {
    return {frames, writeElementFill};
}
