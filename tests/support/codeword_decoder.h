// Reads Huffman codewords back the way a decoder does, from the codebook
// tables alone, so that tests can check what the encoder's codeword writers
// produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "coding/huffman.h"
#include "support/bit_reader.h"

namespace testcode {

// Decodes codewords of one table by reading bit by bit until a codeword
// matches (the tables are prefix codes).
class TableDecoder {
public:
    template <typename T, size_t N> explicit TableDecoder(const T (&table)[N][2]) {
        for (size_t i = 0; i < N; i++)
            codes_[{static_cast<int>(table[i][0]), static_cast<uint32_t>(table[i][1])}] =
                static_cast<int>(i);
    }
    explicit TableDecoder(const SpectrumCodebook *book);
    // The table row of the next codeword, or -1 when none matches in 32 bits.
    int decode(BitReader &r) const;

private:
    std::map<std::pair<int, uint32_t>, int> codes_;
};

// Reads count values (a multiple of the codebook's dimension) coded with
// spectrum codebook cb: codewords, sign bits of the non-zero values of
// unsigned codebooks, escape sequences of codebook 11. A codeword that no
// row matches fails the running test.
std::vector<int> decodeSpectralValues(BitReader &r, int cb, int count);

} // namespace testcode
