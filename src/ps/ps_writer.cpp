#include "ps/ps_writer.h"

#include "ps/ps_coding.h"
#include "ps/ps_huffman.h"

namespace {

constexpr int kPsExtensionId = 2;
// 20 parameter bands, coarse intensity grid; coherences in 20 bands mixed
// by rotation (the first mixing form).
constexpr int kIidMode = 1;
constexpr int kIccMode = 1;
// The size has four bits; 15 says that an escape byte adds to it.
constexpr int kPlainSizeLimit = 15;

int writeValues(const int *values, const int *previous, bool inTime, const SbrHuffmanTable &freq,
                const SbrHuffmanTable &time, BitStream *s, int write) {
    int bits = 0;
    for (int b = 0; b < kPsParameterBands; b++) {
        const int difference =
            inTime ? values[b] - previous[b] : values[b] - (b > 0 ? values[b - 1] : 0);
        SbrCodeword word = {0, 0};
        sbrCodeword(inTime ? time : freq, difference, &word);
        bits += countedField(s, word.code, word.length, write);
    }
    return bits;
}

int writeHeader(BitStream *s, int write) {
    int bits = countedField(s, 1, 1, write); // intensity differences sent
    bits += countedField(s, kIidMode, 3, write);
    bits += countedField(s, 1, 1, write); // coherences sent
    bits += countedField(s, kIccMode, 3, write);
    bits += countedField(s, 0, 1, write); // no phase extension
    return bits;
}

int writePsData(const PsFrame &f, BitStream *s, int write) {
    int bits = countedField(s, f.sendHeader, 1, write);
    if (f.sendHeader) bits += writeHeader(s, write);
    bits += countedField(s, 0, 1, write);               // fixed borders dividing the frame evenly
    bits += countedField(s, f.envelopeCount, 2, write); // 1 or 2 envelopes
    for (int e = 0; e < f.envelopeCount; e++) {
        bits += countedField(s, f.iidInTime[e], 1, write);
        bits += writeValues(f.iid[e], psIidBefore(f, e), f.iidInTime[e], kPsIidFreqCoarse,
                            kPsIidTimeCoarse, s, write);
    }
    for (int e = 0; e < f.envelopeCount; e++) {
        bits += countedField(s, f.iccInTime[e], 1, write);
        bits += writeValues(f.icc[e], psIccBefore(f, e), f.iccInTime[e], kPsIccFreq, kPsIccTime, s,
                            write);
    }
    return bits;
}

} // namespace

int writePsExtension(const PsFrame &frame, BitStream *stream, int write) {
    const int contentBits = 2 + writePsData(frame, nullptr, 0);
    const int count = (contentBits + 7) / 8;
    int bits = countedField(stream, 1, 1, write); // extended data follows
    if (count < kPlainSizeLimit) {
        bits += countedField(stream, count, 4, write);
    } else {
        bits += countedField(stream, kPlainSizeLimit, 4, write);
        bits += countedField(stream, count - kPlainSizeLimit, 8, write);
    }
    bits += countedField(stream, kPsExtensionId, 2, write);
    bits += writePsData(frame, stream, write);
    bits += countedField(stream, 0, 8 * count - contentBits, write); // fill to the counted bytes
    return bits;
}
