// Chooses the cheapest codebook of each band among a few candidates picked by
// the band's largest magnitude, counts bits, and writes the section data.
#include "coding/codebook_selection.h"

#include <algorithm>

#include "coding/huffman.h"
#include "core/bit_stream.h"
#include "core/channel_coder.h"

namespace {

// Codebooks worth trying for a band, by its largest magnitude: every one of
// them can carry that magnitude. Lower numbers first, so they win ties.
struct Candidates {
    int count;
    int books[3];
};

Candidates candidatesFor(unsigned int largest) {
    if (largest == 0) return {0, {0, 0, 0}};
    if (largest == 1) return {3, {1, 2, 3}};
    if (largest == 2) return {3, {3, 4, 5}};
    if (largest <= 4) return {3, {5, 6, 7}};
    if (largest <= 7) return {3, {7, 8, 9}};
    if (largest <= 12) return {2, {9, 10, 0}};
    return {1, {11, 0, 0}};
}

// The cheapest of the candidate codebooks for the lines [first, end).
CodebookChoice cheapestChoice(const int *quantized, int first, int end) {
    unsigned int largest = 0;
    for (int i = first; i < end; i++) {
        const unsigned int m = magnitudeOf(quantized[i]);
        if (m > largest) largest = m;
    }
    const Candidates c = candidatesFor(largest);
    CodebookChoice choice = {0, 0};
    for (int k = 0; k < c.count; k++) {
        const int bits = CalcBits(nullptr, c.books[k], quantized, first, end - first);
        if (k == 0 || bits < choice.bits) choice = {bits, c.books[k]};
    }
    return choice;
}

// First line of band b, kept inside the 1024-line spectrum.
inline int bandStart(const ChannelCoder *coder, int b) {
    const int s = coder->bandOffsets[b];
    return s < 0 ? 0 : (s > 1024 ? 1024 : s);
}

// Writes (or only counts) one field of the section data.
inline int sectionField(BitStream *stream, int value, int width, int write) {
    if (write) PutBit(stream, static_cast<uint32_t>(value), width);
    return width;
}

} // namespace

extern "C" int CalcBits(ChannelCoder * /*coder*/, int codebook, const int *quantized, int first,
                        int count) {
    const SpectrumCodebook *book = spectrumCodebook(codebook);
    if (book == nullptr || count <= 0) return 0;
    const int end = first + count;
    const int dim = book->dimension;
    int bits = 0;
    for (int i = first; i < end; i += dim) {
        int values[4];
        // Lines past the span count as zero, so no value outside it is read.
        for (int k = 0; k < dim; k++) values[k] = i + k < end ? quantized[i + k] : 0;
        bits += book->table[codebookIndex(book, values)][0];
        if (book->isSigned) continue;
        for (int k = 0; k < dim; k++) {
            if (values[k] == 0) continue;
            bits++; // sign bit
            if (book->hasEscape && magnitudeOf(values[k]) >= 16u) {
                int length = 0;
                escapeCode(values[k], &length);
                bits += length;
            }
        }
    }
    return bits;
}

extern "C" int NoiselessBitCount(ChannelCoder *coder, const int *quantized, int stride,
                                 CodebookChoice *results) {
    int bandCount = coder->bandCount;
    if (bandCount <= 0) return 0;
    if (bandCount > kMaxCodedBands) bandCount = kMaxCodedBands;
    if (stride < 1) stride = 1;
    int total = 0;
    for (int b = 0; b < bandCount; b += stride) {
        const int next = b + stride < bandCount ? b + stride : bandCount;
        const int first = bandStart(coder, b);
        int end = bandStart(coder, next);
        if (end < first) end = first;
        const CodebookChoice choice = cheapestChoice(quantized, first, end);
        results[b] = choice;
        total += choice.bits;
    }
    return total;
}

extern "C" int BitSearch(ChannelCoder *coder, const int *quantized) {
    int bandCount = coder->bandCount;
    if (bandCount <= 0) return 0;
    if (bandCount > kMaxCodedBands) bandCount = kMaxCodedBands;
    CodebookChoice choices[kMaxCodedBands];
    const int total = NoiselessBitCount(coder, quantized, 1, choices);
    for (int b = 0; b < bandCount; b++) coder->codebooks[b] = choices[b].codebook;
    return total;
}

extern "C" int SortBookNumbers(ChannelCoder *coder, BitStream *stream, int write) {
    if (coder->groupCount <= 0) return 0;
    const bool shortBlock = coder->blockType == EIGHT_SHORT_SEQUENCE;
    const int width = shortBlock ? 3 : 5;   // bits of one length field
    const int escape = shortBlock ? 7 : 31; // a field of this value says "more follows"
    const int perGroup = coder->bandCount / coder->groupCount;
    int bits = 0;
    for (int g = 0; g < coder->groupCount; g++) {
        const int start = g * perGroup;
        int end = start + perGroup;
        if (end > kMaxCodedBands) end = kMaxCodedBands;
        int b = start;
        while (b < end) {
            const int book = coder->codebooks[b];
            int length = 1;
            while (b + length < end && coder->codebooks[b + length] == book) length++;
            bits += sectionField(stream, book, 4, write);
            for (int k = 0; k < length / escape; k++)
                bits += sectionField(stream, escape, width, write);
            bits += sectionField(stream, length % escape, width, write);
            b += length;
        }
    }
    return bits;
}

int lowestCodebookFor(unsigned int largest) {
    return candidatesFor(largest).books[0];
}

int cheapestCodebook(const int *quantized, int first, int end, int *bits) {
    const CodebookChoice choice = cheapestChoice(quantized, first, end);
    *bits = choice.bits;
    return choice.codebook;
}

void countAllCodebooks(const int *quantized, int first, int end, int *bits) {
    unsigned int largest = 0;
    for (int i = first; i < end; i++) largest = std::max(largest, magnitudeOf(quantized[i]));
    const int lowest = std::max(1, lowestCodebookFor(largest));
    for (int k = 0; k <= kLastSpectrumCodebook; k++) bits[k] = k >= lowest ? 0 : kUnusableCodebook;
    auto value = [&](int i) { return i < end ? quantized[i] : 0; };
    if (lowest <= 3) {
        // Quadruples: signed values of codebooks 1 and 2, magnitudes of 3 and 4.
        for (int i = first; i < end; i += 4) {
            int s = 0, u = 0, signs = 0;
            for (int k = 0; k < 4; k++) {
                const int v = value(i + k);
                const int m = v < 0 ? -v : v;
                s = s * 3 + (v + 1);
                u = u * 3 + m;
                signs += m != 0;
            }
            if (lowest == 1) {
                bits[1] += huff1[s][0];
                bits[2] += huff2[s][0];
            }
            bits[3] += huff3[u][0] + signs;
            bits[4] += huff4[u][0] + signs;
        }
    }
    // Pairs: signed values of codebooks 5 and 6, magnitudes of 7 to 11.
    for (int i = first; i < end; i += 2) {
        const int v = value(i), w = value(i + 1);
        const unsigned int a = magnitudeOf(v), b = magnitudeOf(w);
        const int signs = (a != 0) + (b != 0);
        if (lowest <= 5) {
            const int s = (v + 4) * 9 + (w + 4);
            bits[5] += huff5[s][0];
            bits[6] += huff6[s][0];
        }
        if (lowest <= 7) {
            bits[7] += huff7[a * 8 + b][0] + signs;
            bits[8] += huff8[a * 8 + b][0] + signs;
        }
        if (lowest <= 9) {
            bits[9] += huff9[a * 13 + b][0] + signs;
            bits[10] += huff10[a * 13 + b][0] + signs;
        }
        const unsigned int ea = std::min(a, 16u), eb = std::min(b, 16u);
        bits[11] += huff11[ea * 17 + eb][0] + signs;
        int length = 0;
        if (a >= 16u) {
            escapeCode(v, &length);
            bits[11] += length;
        }
        if (b >= 16u) {
            escapeCode(w, &length);
            bits[11] += length;
        }
    }
}
