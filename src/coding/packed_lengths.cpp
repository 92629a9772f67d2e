/*
 * Builds the length tables once by adding sign bits to the magnitude codebooks' lengths and
 * packing two codebooks into each word.
 */
#include "coding/packed_lengths.h"

#include "nuboenc.h"

namespace {

// Non-zero digits of index in the given base over `digits` places.
int nonZeroDigits(int index, int base, int digits) {
    int count = 0;
    // Digits come off lowest first: index 5 in base 3 is 0012, so the count is 2.
    for (int k = 0; k < digits; k++, index /= base) count += index % base != 0;
    return count;
}

uint32_t pack(int low, int high) {
    // A low value outside 0..65535 would spill into the high half.
    return static_cast<uint32_t>(low) | static_cast<uint32_t>(high) << 16;
}

PackedLengths build() {
    PackedLengths p{};
    for (int i = 0; i < 81; i++) {
        const int quadSigns = nonZeroDigits(i, 3, 4);
        // The index already carries the signs here, so no sign bits are added.
        p.quadSigned[i] = pack(huff1[i][0], huff2[i][0]);
        p.quadMagnitude[i] = pack(huff3[i][0] + quadSigns, huff4[i][0] + quadSigns);
        p.pairSigned[i] = pack(huff5[i][0], huff6[i][0]);
    }
    for (int i = 0; i < 64; i++) {
        const int signs = nonZeroDigits(i, 8, 2);
        p.pairSmall[i] = pack(huff7[i][0] + signs, huff8[i][0] + signs);
    }
    for (int i = 0; i < 169; i++) {
        const int signs = nonZeroDigits(i, 13, 2);
        p.pairMedium[i] = pack(huff9[i][0] + signs, huff10[i][0] + signs);
    }
    // Index 288 is the pair (16, 16): two sign bits are added, nothing for escape sequences.
    for (int i = 0; i < 289; i++) p.pairLarge[i] = pack(huff11[i][0] + nonZeroDigits(i, 17, 2), 0);
    return p;
}

} // namespace

const PackedLengths &packedLengths() {
    // Initialization of a local static is thread-safe, so concurrent first calls still build once.
    static const PackedLengths tables = build();
    return tables;
}
