/*
 * Rebuilds spectral values from a bit stream using the encoder's own codebook tables. TableDecoder
 * turns a codeword into its table row, and decodeSpectralValues() splits that row number into
 * values, then reads sign bits and escape sequences in stream order.
 */
#include "support/codeword_decoder.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace testcode {

TableDecoder::TableDecoder(const SpectrumCodebook *book) {
    for (int i = 0; i < book->entries; i++) codes_[{book->table[i][0], book->table[i][1]}] = i;
}

int TableDecoder::decode(BitReader &r) const {
    uint32_t code = 0;
    for (int length = 1; length <= 32; length++) {
        // The length is part of the key because codewords such as 0 and 00 have the same numeric
        // value.
        code = (code << 1) | r.read(1);
        auto it = codes_.find({length, code});
        if (it != codes_.end()) return it->second;
    }
    return -1;
}

std::vector<int> decodeSpectralValues(BitReader &r, int cb, int count) {
    const SpectrumCodebook *book = spectrumCodebook(cb);
    const TableDecoder decoder(book);
    std::vector<int> out;
    const int dim = book->dimension;
    const int base = book->isSigned ? 2 * book->largestIndex + 1 : book->largestIndex + 1;
    for (int i = 0; i < count; i += dim) {
        int index = decoder.decode(r);
        EXPECT_GE(index, 0);
        int values[4];
        // The row number is a number in `base`, last value in the lowest digit. For a signed book
        // with dimension 4 and largestIndex 1, row 40 has the digits 1 1 1 1, which means four
        // zeros.
        for (int k = dim - 1; k >= 0; k--) {
            values[k] = index % base;
            index /= base;
            if (book->isSigned) values[k] -= book->largestIndex;
        }
        if (!book->isSigned)
            for (int k = 0; k < dim; k++)
                if (values[k] != 0 && r.read(1) == 1) values[k] = -values[k];
        if (book->hasEscape) {
            for (int k = 0; k < dim; k++) {
                if (std::abs(values[k]) != 16) continue;
                int n = 0;
                while (r.read(1) == 1) n++;
                // n ones and a zero announce n + 4 more bits: 1 0 00101 gives 32 + 5 = 37. The
                // sign was already read and is kept.
                const int magnitude = (1 << (n + 4)) + static_cast<int>(r.read(n + 4));
                values[k] = values[k] < 0 ? -magnitude : magnitude;
            }
        }
        for (int k = 0; k < dim; k++) out.push_back(values[k]);
    }
    return out;
}

} // namespace testcode
