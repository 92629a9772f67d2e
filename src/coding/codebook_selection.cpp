// Chooses the cheapest codebook of each band among a few candidates picked by
// the band's largest magnitude, counts bits, and writes the section data.
#include "coding/codebook_selection.h"

#include <algorithm>

#include "coding/huffman.h"
#include "coding/packed_lengths.h"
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

// The lines [first, end) of a band, read past the end as zeros, so that a
// span whose length is not a multiple of the group size never reads beyond
// it. The table sums below read whole groups from `first` on.
struct BandLines {
    const int *q;
    int first, end;
    int at(int i) const { return i < end ? q[i] : 0; }
};

// Table index of four signed values in -1..1, and of their magnitudes.
inline int quadSignedIndex(const BandLines &l, int i) {
    return 27 * (l.at(i) + 1) + 9 * (l.at(i + 1) + 1) + 3 * (l.at(i + 2) + 1) + (l.at(i + 3) + 1);
}
inline int quadMagnitudeIndex(const BandLines &l, int i) {
    return 27 * static_cast<int>(magnitudeOf(l.at(i))) +
           9 * static_cast<int>(magnitudeOf(l.at(i + 1))) +
           3 * static_cast<int>(magnitudeOf(l.at(i + 2))) +
           static_cast<int>(magnitudeOf(l.at(i + 3)));
}

// Sums of a packed table over the band's quadruples or pairs; `index` gives
// the table row of the group starting at line i.
template <typename Index>
uint32_t sumQuads(const BandLines &l, const uint32_t *table, Index index) {
    uint32_t sum = 0;
    for (int i = l.first; i < l.end; i += 4) sum += table[index(l, i)];
    return sum;
}
template <typename Index>
uint32_t sumPairs(const BandLines &l, const uint32_t *table, Index index) {
    uint32_t sum = 0;
    for (int i = l.first; i < l.end; i += 2) sum += table[index(l, i)];
    return sum;
}

inline int pairSignedIndex(const BandLines &l, int i) {
    return 9 * (l.at(i) + 4) + (l.at(i + 1) + 4);
}
template <int kBase>
int pairMagnitudeIndex(const BandLines &l, int i) {
    return kBase * static_cast<int>(magnitudeOf(l.at(i))) +
           static_cast<int>(magnitudeOf(l.at(i + 1)));
}

// Codebook 11: magnitudes from 16 on take the escape row and an escape
// sequence each.
int codebook11Bits(const BandLines &l, const PackedLengths &p) {
    int bits = 0;
    for (int i = l.first; i < l.end; i += 2) {
        const int v = l.at(i), w = l.at(i + 1);
        const unsigned int a = magnitudeOf(v), b = magnitudeOf(w);
        bits += lowLength(p.pairLarge[std::min(a, 16u) * 17 + std::min(b, 16u)]);
        int length = 0;
        if (a >= 16u) {
            escapeCode(v, &length);
            bits += length;
        }
        if (b >= 16u) {
            escapeCode(w, &length);
            bits += length;
        }
    }
    return bits;
}

// Bits of the band in each of its candidate codebooks (as CalcBits counts
// them), by the packed tables: every candidate set is covered by at most two
// table sums.
void candidateBits(const BandLines &l, const Candidates &c, int *bits) {
    const PackedLengths &p = packedLengths();
    switch (c.books[0]) {
    case 1: {
        const uint32_t s = sumQuads(l, p.quadSigned, quadSignedIndex);
        bits[0] = lowLength(s);
        bits[1] = highLength(s);
        bits[2] = lowLength(sumQuads(l, p.quadMagnitude, quadMagnitudeIndex));
        break;
    }
    case 3: {
        const uint32_t s = sumQuads(l, p.quadMagnitude, quadMagnitudeIndex);
        bits[0] = lowLength(s);
        bits[1] = highLength(s);
        bits[2] = lowLength(sumPairs(l, p.pairSigned, pairSignedIndex));
        break;
    }
    case 5: {
        const uint32_t s = sumPairs(l, p.pairSigned, pairSignedIndex);
        bits[0] = lowLength(s);
        bits[1] = highLength(s);
        bits[2] = lowLength(sumPairs(l, p.pairSmall, pairMagnitudeIndex<8>));
        break;
    }
    case 7: {
        const uint32_t s = sumPairs(l, p.pairSmall, pairMagnitudeIndex<8>);
        bits[0] = lowLength(s);
        bits[1] = highLength(s);
        bits[2] = lowLength(sumPairs(l, p.pairMedium, pairMagnitudeIndex<13>));
        break;
    }
    case 9: {
        const uint32_t s = sumPairs(l, p.pairMedium, pairMagnitudeIndex<13>);
        bits[0] = lowLength(s);
        bits[1] = highLength(s);
        break;
    }
    default:
        bits[0] = codebook11Bits(l, p);
        break;
    }
}

// The cheapest of the candidate codebooks for the lines [first, end).
CodebookChoice cheapestChoice(const int *quantized, int first, int end) {
    unsigned int largest = 0;
    for (int i = first; i < end; i++) {
        const unsigned int m = magnitudeOf(quantized[i]);
        if (m > largest) largest = m;
    }
    const Candidates c = candidatesFor(largest);
    if (c.count == 0 || end <= first) return {0, c.books[0]};
    int bits[3];
    candidateBits({quantized, first, end}, c, bits);
    CodebookChoice choice = {bits[0], c.books[0]};
    for (int k = 1; k < c.count; k++)
        if (bits[k] < choice.bits) choice = {bits[k], c.books[k]};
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
    for (int k = 0; k <= kLastSpectrumCodebook; k++) bits[k] = kUnusableCodebook;
    const BandLines l = {quantized, first, end};
    const PackedLengths &p = packedLengths();
    auto take = [&](int book, uint32_t sum) {
        bits[book] = lowLength(sum);
        bits[book + 1] = highLength(sum);
    };
    if (lowest == 1) take(1, sumQuads(l, p.quadSigned, quadSignedIndex));
    if (lowest <= 3) take(3, sumQuads(l, p.quadMagnitude, quadMagnitudeIndex));
    if (lowest <= 5) take(5, sumPairs(l, p.pairSigned, pairSignedIndex));
    if (lowest <= 7) take(7, sumPairs(l, p.pairSmall, pairMagnitudeIndex<8>));
    if (lowest <= 9) take(9, sumPairs(l, p.pairMedium, pairMagnitudeIndex<13>));
    bits[11] = codebook11Bits(l, p);
}
