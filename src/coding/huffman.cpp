// Turns quantized bands into spectral codewords, codes the scale factors
// differentially, and owns each channel's codeword buffers.
#include "coding/huffman.h"

#include <cstdlib>

#include "core/bit_stream.h"
#include "core/channel_coder.h"

namespace {

// Appends one (value, length) entry; returns the bits it adds. A full buffer
// takes nothing more (a frame never needs more than the capacity).
inline int appendCodeword(ChannelCoder *coder, int value, int length) {
    if (coder->codewordCount >= kCodewordCapacity) return 0;
    coder->codewordValues[coder->codewordCount] = value;
    coder->codewordLengths[coder->codewordCount] = length;
    coder->codewordCount++;
    return length;
}

// Value of line i of the span [first, end), 0 past its end, so that a span
// whose length is not a multiple of the group size never reads beyond it.
inline int lineValue(const int *quantized, int i, int end) {
    return i < end ? quantized[i] : 0;
}

} // namespace

int escapeCode(int value, int *length) {
    unsigned int v = magnitudeOf(value);
    if (v < 16u) v = 16u;
    if (v > static_cast<unsigned int>(kLargestEscapedValue)) v = kLargestEscapedValue;
    // N = floor(log2 v) - 4: the number of one-bits in the prefix.
    int n = 0;
    while ((v >> (n + 5)) != 0u) n++;
    *length = 2 * n + 5;
    const unsigned int prefix = (1u << n) - 1u;    // n ones; the zero follows
    const unsigned int rest = v - (1u << (n + 4)); // n + 4 bits
    return static_cast<int>((prefix << (n + 5)) | rest);
}

extern "C" void HuffmanInit(ChannelCoder *coders, int channelCount) {
    for (int i = 0; i < channelCount; i++) {
        coders[i].codewordValues = static_cast<int *>(std::calloc(kCodewordCapacity, sizeof(int)));
        coders[i].codewordLengths = static_cast<int *>(std::calloc(kCodewordCapacity, sizeof(int)));
        coders[i].codewordCount = 0;
    }
}

extern "C" void HuffmanEnd(ChannelCoder *coders, int channelCount) {
    for (int i = 0; i < channelCount; i++) {
        std::free(coders[i].codewordValues);
        std::free(coders[i].codewordLengths);
        coders[i].codewordValues = nullptr;
        coders[i].codewordLengths = nullptr;
        coders[i].codewordCount = 0;
    }
}

namespace {

// The codewords of the lines [first, end) in a codebook of kDimension-tuples,
// signed or of magnitudes with sign bits, with escapes or not: the codeword
// of each tuple, then its sign bits in line order, then its escape sequences
// in line order.
template <int kDimension, bool kSigned, bool kEscape>
int writeTuples(ChannelCoder *coder, const SpectrumCodebook *book, const int *quantized, int first,
                int end) {
    int bits = 0;
    for (int i = first; i < end; i += kDimension) {
        int values[kDimension];
        for (int k = 0; k < kDimension; k++) values[k] = lineValue(quantized, i + k, end);
        const int index = codebookIndex(book, values);
        bits += appendCodeword(coder, book->table[index][1], book->table[index][0]);
        if (kSigned) continue;
        for (int k = 0; k < kDimension; k++)
            if (values[k] != 0) bits += appendCodeword(coder, values[k] < 0 ? 1 : 0, 1);
        if (!kEscape) continue;
        for (int k = 0; k < kDimension; k++) {
            if (magnitudeOf(values[k]) >= 16u) {
                int length = 0;
                const int code = escapeCode(values[k], &length);
                bits += appendCodeword(coder, code, length);
            }
        }
    }
    return bits;
}

} // namespace

extern "C" int OutputBits(ChannelCoder *coder, int codebook, const int *quantized, int first,
                          int count) {
    if (codebook == 0) return appendCodeword(coder, 0, 0);
    const SpectrumCodebook *book = spectrumCodebook(codebook);
    if (book == nullptr || count <= 0) return 0;
    const int end = first + count;
    if (book->dimension == 4)
        return book->isSigned ? writeTuples<4, true, false>(coder, book, quantized, first, end)
                              : writeTuples<4, false, false>(coder, book, quantized, first, end);
    if (book->isSigned) return writeTuples<2, true, false>(coder, book, quantized, first, end);
    return book->hasEscape ? writeTuples<2, false, true>(coder, book, quantized, first, end)
                           : writeTuples<2, false, false>(coder, book, quantized, first, end);
}

namespace {

// One difference of a scale-factor, noise-energy or intensity-position
// chain, Huffman coded; differences outside the table are pinned to its ends.
int writeDifference(BitStream *stream, long difference, int write) {
    long index = difference + kScalefactorIndexOffset;
    if (index < 0) index = 0;
    if (index >= kScalefactorEntries) index = kScalefactorEntries - 1;
    const int length = static_cast<int>(huff12[index][0]);
    if (write) PutBit(stream, huff12[index][1], length);
    return length;
}

} // namespace

extern "C" int WriteScalefactors(ChannelCoder *coder, BitStream *stream, int write) {
    int perGroup;
    if (coder->blockType != EIGHT_SHORT_SEQUENCE) {
        coder->groupCount = 1;
        coder->groupLengths[0] = 1;
        perGroup = coder->bandCount;
    } else {
        if (coder->groupCount <= 0) return 0;
        perGroup = coder->bandCount / coder->groupCount;
    }
    const int groups = coder->groupCount;
    // Three chains run through the bands: scale factors from global_gain,
    // noise energies (the first sent as a 9-bit offset from global_gain) and
    // intensity positions from 0.
    int last = coder->globalGain;
    int lastNoise = coder->globalGain - kNoiseEnergyOffset;
    bool firstNoise = true;
    int lastPosition = 0;
    int bits = 0;
    for (int g = 0; g < groups; g++) {
        for (int k = g * perGroup; k < (g + 1) * perGroup; k++) {
            if (k < 0 || k >= 128) return bits;
            const int book = coder->codebooks[k];
            const int value = coder->scaleFactors[k];
            if (book == 0) continue;
            if (book == kNoiseCodebook) {
                if (firstNoise) {
                    const int offset = value - lastNoise + kFirstNoiseBias;
                    if (write) PutBit(stream, static_cast<uint32_t>(offset), kFirstNoiseBits);
                    bits += kFirstNoiseBits;
                    firstNoise = false;
                } else {
                    bits += writeDifference(stream, static_cast<long>(value) - lastNoise, write);
                }
                lastNoise = value;
            } else if (book == kIntensityCodebook || book == kIntensityOutOfPhaseCodebook) {
                bits += writeDifference(stream, static_cast<long>(value) - lastPosition, write);
                lastPosition = value;
            } else {
                // The quantizer keeps every difference inside -60..+59.
                bits += writeDifference(stream, static_cast<long>(value) - last, write);
                last = value;
            }
        }
    }
    return bits;
}
