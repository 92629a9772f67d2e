/*
 * Walks the syntax of a coded AAC frame to learn the window sequence and shape of its channels,
 * without rebuilding audio. The elements carry no table of offsets, so whatever lies between two
 * channels, down to the Huffman-coded spectrum, has to be decoded far enough to know its length in
 * bits. readFrameWindows strips an ADTS header if there is one, then a single FieldReader passes
 * down through elements, pairs and channel streams. A step must leave it on the first bit of the
 * next, so the order of reads is the order of the bitstream. A false result from a helper ends the
 * walk.
 */
#include "frame_windows.h"

#include <algorithm>
#include <unordered_map>

#include "nuboenc.h"

namespace cli {

namespace {

// Scalefactor band widths of long blocks and of one short window per
// sampling-frequency index (96000 Hz first), as the encoder lays them out.
struct BandLayout {
    // The counts say how much of the arrays is in use; the remaining entries are zero and must not
    // be reached, which readIcsInfo ensures by checking maxSfb against them.
    int longCount, shortCount;
    int longWidths[51];
    int shortWidths[15];
};
// The used widths of a row add up to 1024 lines for a long block and 128 for a short window. They
// are multiples of 4, so a band holds a whole number of two- or four-value codewords.
const BandLayout kBandLayouts[12] = {
    {41,
     12,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  12, 12,
      12, 12, 12, 16, 16, 24, 28, 36, 44, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 8, 8, 8, 16, 28, 36}}, // 96000 Hz
    {41,
     12,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  12, 12,
      12, 12, 12, 16, 16, 24, 28, 36, 44, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 8, 8, 8, 16, 28, 36}}, // 88200 Hz
    {47,
     12,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,
      8,  8,  12, 12, 12, 16, 16, 16, 20, 24, 24, 28, 36, 40, 40, 40,
      40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40},
     {4, 4, 4, 4, 4, 4, 8, 8, 8, 16, 28, 36}}, // 64000 Hz
    {49,
     14,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,
      12, 12, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32,
      32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 96},
     {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16}}, // 48000 Hz
    {49,
     14,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,
      12, 12, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32,
      32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 96},
     {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16}}, // 44100 Hz
    {51,
     14,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,
      12, 12, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32,
      32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32},
     {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16}}, // 32000 Hz
    {47,
     15,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,
      8,  8,  8,  8,  8,  12, 12, 12, 12, 16, 16, 16, 20, 20, 24, 24,
      28, 28, 32, 36, 36, 40, 44, 48, 52, 52, 64, 64, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 16, 16, 20}}, // 24000 Hz
    {47,
     15,
     {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,
      8,  8,  8,  8,  8,  12, 12, 12, 12, 16, 16, 16, 20, 20, 24, 24,
      28, 28, 32, 36, 36, 40, 44, 48, 52, 52, 64, 64, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 16, 16, 20}}, // 22050 Hz
    {43,
     15,
     {8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 16,
      16, 16, 20, 20, 20, 24, 24, 28, 28, 32, 36, 40, 40, 44, 48, 52, 56, 60, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 12, 12, 16, 20, 20}}, // 16000 Hz
    {43,
     15,
     {8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 16,
      16, 16, 20, 20, 20, 24, 24, 28, 28, 32, 36, 40, 40, 44, 48, 52, 56, 60, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 12, 12, 16, 20, 20}}, // 12000 Hz
    {43,
     15,
     {8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  8,  12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 16,
      16, 16, 20, 20, 20, 24, 24, 28, 28, 32, 36, 40, 40, 44, 48, 52, 56, 60, 64, 64, 64},
     {4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 12, 12, 16, 20, 20}}, // 11025 Hz
    {40,
     15,
     {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 16, 16, 16, 16, 16, 16, 16,
      20, 20, 20, 20, 24, 24, 24, 28, 28, 32, 36, 36, 40, 44, 48, 52, 56, 60, 64, 80},
     {4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 12, 16, 20, 20}}, // 8000 Hz
};

// Bit fields, most significant bit first; reads past the end give zeros
// and set `overrun`.
class FieldReader {
public:
    // Keeps the pointer without copying, so the frame must outlive the reader.
    FieldReader(const uint8_t *data, size_t size) : data_(data), bits_(size * 8) {}
    // With the byte 10110100, read(3) gives 5 and a following read(2) gives 2. The position moves
    // on even past the end. For n above 32 the earliest bits are shifted out of the result, but
    // the position is still right.
    uint32_t read(int n) {
        uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            uint32_t bit = 0;
            if (position_ < bits_)
                bit = (data_[position_ >> 3] >> (7 - (position_ & 7))) & 1u;
            else
                overrun = true;
            ++position_;
            value = (value << 1) | bit;
        }
        return value;
    }
    // Landing exactly on the end is no overrun; the next read of a bit is.
    void skip(size_t n) {
        position_ += n;
        if (position_ > bits_) overrun = true;
    }
    // Counts from the start of the raw data, after any ADTS header: position 13 becomes 16, while
    // 16 stays.
    void alignToByte() { position_ = (position_ + 7) & ~size_t{7}; }
    bool overrun = false;

private:
    const uint8_t *data_;
    size_t bits_;
    size_t position_ = 0;
};

// One Huffman codebook as a map from (length, codeword) to its row.
class CodebookReader {
public:
    CodebookReader() = default;
    // A table row holds the codeword's length, then its bits. The row number is kept as the result
    // because skipSpectrum works out the coded values from it.
    template <typename T, size_t N> explicit CodebookReader(const T (&table)[N][2]) {
        for (size_t i = 0; i < N; ++i) {
            rows_[key(static_cast<int>(table[i][0]), static_cast<uint32_t>(table[i][1]))] =
                static_cast<int>(i);
            longest_ = std::max(longest_, static_cast<int>(table[i][0]));
        }
    }
    // The row of the next codeword, -1 when none matches.
    int decode(FieldReader &r) const {
        uint32_t code = 0;
        // Tries longer and longer codewords; since no codeword is the beginning of another, the
        // first match is the right one. A match completed by a zero from past the end is still
        // returned, so callers check overrun too.
        for (int length = 1; length <= longest_ && !r.overrun; ++length) {
            code = (code << 1) | r.read(1);
            const auto it = rows_.find(key(length, code));
            if (it != rows_.end()) return it->second;
        }
        return -1;
    }

private:
    // The length is part of the key because codewords differing only in leading zeros, such as 0
    // and 00, have the same numeric value.
    static uint64_t key(int length, uint32_t code) {
        return (uint64_t(uint32_t(length)) << 32) | code;
    }
    std::unordered_map<uint64_t, int> rows_;
    int longest_ = 0;
};

// The eleven spectrum codebooks (index 1..11) and the scalefactor codebook
// (index 12).
const CodebookReader &codebook(int index) {
    // Built once, on the first call. Entry 0 is an empty book that keeps the numbering aligned
    // with the bitstream's; decoding with it gives -1 without reading.
    static const CodebookReader books[13] = {
        CodebookReader(),      CodebookReader(huff1),  CodebookReader(huff2),
        CodebookReader(huff3), CodebookReader(huff4),  CodebookReader(huff5),
        CodebookReader(huff6), CodebookReader(huff7),  CodebookReader(huff8),
        CodebookReader(huff9), CodebookReader(huff10), CodebookReader(huff11),
        CodebookReader(huff12)};
    return books[index];
}

// The part of a channel's side information that the later steps depend on: it sets their field
// widths, band table and loop bounds. The group lengths add up to 8 for short blocks and to 1
// otherwise.
struct IcsInfo {
    ChannelWindow window;
    int maxSfb = 0;
    int groupCount = 1;
    int groupLength[8] = {1};
    bool shortBlocks() const { return window.sequence == kEightShort; }
};

bool readIcsInfo(FieldReader &r, const BandLayout &bands, IcsInfo &ics) {
    r.read(1); // reserved
    ics.window.sequence = static_cast<uint8_t>(r.read(2));
    ics.window.shape = static_cast<uint8_t>(r.read(1));
    if (ics.shortBlocks()) {
        ics.maxSfb = static_cast<int>(r.read(4));
        const uint32_t grouping = r.read(7);
        ics.groupCount = 1;
        ics.groupLength[0] = 1;
        // One bit for each of windows 1 to 7: 1 joins the window to the group before it, 0 opens a
        // new group. 1100000 gives six groups of lengths 3, 1, 1, 1, 1, 1.
        for (int bit = 6; bit >= 0; --bit) {
            if (grouping & (1u << bit))
                ++ics.groupLength[ics.groupCount - 1];
            else
                ics.groupLength[ics.groupCount++] = 1;
        }
        // The 4-bit field can say 15 where the rate has only 12 or 14 short bands, and maxSfb
        // later indexes the width table.
        return ics.maxSfb <= bands.shortCount;
    }
    ics.maxSfb = static_cast<int>(r.read(6));
    ics.groupCount = 1;
    ics.groupLength[0] = 1;
    const bool prediction = r.read(1) != 0;
    // Prediction data would follow here and is not parsed, so a frame using it is refused; reading
    // on would misplace every later field.
    return !prediction && ics.maxSfb <= bands.longCount;
}

// Section data: the codebook of every band of every group.
bool readSections(FieldReader &r, const IcsInfo &ics, int (*books)[51]) {
    const int lengthBits = ics.shortBlocks() ? 3 : 5;
    // A step with all bits set means that another step follows and is added. For long blocks a
    // section of 40 bands is coded as 31, 9, and one of exactly 31 as 31, 0.
    const uint32_t escape = (1u << lengthBits) - 1;
    for (int g = 0; g < ics.groupCount; ++g) {
        for (int band = 0; band < ics.maxSfb;) {
            const int book = static_cast<int>(r.read(4));
            // Codebook number 12 is reserved in section data; index 12 of codebook() is the
            // scalefactor book, which is not chosen here.
            if (book == 12) return false;
            int length = 0;
            uint32_t step = 0;
            do {
                step = r.read(lengthBits);
                length += static_cast<int>(step);
            } while (step == escape && !r.overrun);
            // Checked before the writes below, so a section cannot run past maxSfb and out of the
            // row of 51. A zero length would make no progress.
            if (r.overrun || length == 0 || band + length > ics.maxSfb) return false;
            for (int i = 0; i < length; ++i) books[g][band++] = book;
        }
    }
    return !r.overrun;
}

// The values are dropped; only their bits matter. Intensity bands (14 and 15) have a codeword here
// although they have no spectrum.
bool readScalefactors(FieldReader &r, const IcsInfo &ics, const int (*books)[51]) {
    bool firstNoise = true;
    for (int g = 0; g < ics.groupCount; ++g)
        for (int band = 0; band < ics.maxSfb; ++band) {
            const int book = books[g][band];
            if (book == 0) continue;
            // The first noise band of the channel, across its groups, holds a plain 9-bit start
            // value; later ones are Huffman-coded differences like the other bands.
            if (book == 13 && firstNoise) {
                r.read(9);
                firstNoise = false;
            } else if (codebook(12).decode(r) < 0) {
                return false;
            }
        }
    return !r.overrun;
}

// One to four pulses, each a 5-bit offset and a 4-bit amplitude: a count field of 3 means 4 pulses
// and 36 bits after the first band.
void skipPulses(FieldReader &r) {
    const int count = static_cast<int>(r.read(2)) + 1;
    r.read(6); // first band
    for (int i = 0; i < count; ++i) r.read(5 + 4);
}

// Short blocks repeat this for eight windows with narrower fields, so the block type must be known
// before the first read.
void skipTemporalNoiseShaping(FieldReader &r, const IcsInfo &ics) {
    const bool shortBlocks = ics.shortBlocks();
    const int windows = shortBlocks ? 8 : 1;
    for (int w = 0; w < windows; ++w) {
        const int filters = static_cast<int>(r.read(shortBlocks ? 1 : 2));
        if (filters == 0) continue;
        const int resolution = static_cast<int>(r.read(1));
        for (int f = 0; f < filters; ++f) {
            r.read(shortBlocks ? 4 : 6); // length
            const int order = static_cast<int>(r.read(shortBlocks ? 3 : 5));
            // A filter of order 0 ends here in the bitstream, with no direction, compression or
            // coefficients.
            if (order == 0) continue;
            r.read(1); // direction
            const int compress = static_cast<int>(r.read(1));
            // Coefficients take 3 or 4 bits by resolution, one fewer when compressed.
            for (int i = 0; i < order; ++i) r.read(resolution + 3 - compress);
        }
    }
}

// The quantized values of `count` lines coded with spectrum codebook `book`.
bool skipSpectrum(FieldReader &r, int book, int count) {
    const bool fourTuples = book <= 4;
    const bool signedValues = book <= 2 || book == 5 || book == 6;
    // The number of different values one position of a codeword can take. A row number is the
    // tuple written in this base, first value as the highest digit.
    const int base = book <= 4 ? 3 : book <= 6 ? 9 : book <= 8 ? 8 : book <= 10 ? 13 : 17;
    const int dimension = fourTuples ? 4 : 2;
    for (int i = 0; i < count; i += dimension) {
        int row = codebook(book).decode(r);
        if (row < 0) return false;
        int values[4];
        // Takes the digits from the last to the first: in book 7 (base 8), row 10 gives 1 and 2.
        // For signed books these digits are offset from the real values, but they go unused there.
        for (int k = dimension - 1; k >= 0; --k) {
            values[k] = row % base;
            row /= base;
        }
        if (signedValues) continue;
        // Unsigned books put one sign bit after the codeword for each nonzero value. The signs of
        // both values come before any escape, so this loop must finish first.
        for (int k = 0; k < dimension; ++k)
            if (values[k] != 0) r.read(1);
        if (book != 11) continue;
        for (int k = 0; k < dimension; ++k) {
            // In book 11, 16 marks an escape: a run of ones, a zero, then as many bits as the ones
            // plus 4. For example, 110 is followed by 6 bits. More than 8 ones is refused.
            if (values[k] != 16) continue;
            int prefix = 0;
            while (r.read(1) == 1 && !r.overrun) ++prefix;
            if (prefix > 8) return false;
            r.read(prefix + 4);
        }
    }
    return !r.overrun;
}

bool skipSpectralData(FieldReader &r, const IcsInfo &ics, const BandLayout &bands,
                      const int (*books)[51]) {
    const int *widths = ics.shortBlocks() ? bands.shortWidths : bands.longWidths;
    for (int g = 0; g < ics.groupCount; ++g)
        for (int band = 0; band < ics.maxSfb; ++band) {
            const int book = books[g][band];
            if (book == 0 || book > 11) continue; // zero, noise and intensity bands
            // The windows of a group are coded together, so a band 4 lines wide in a group of 3
            // windows is one run of 12 lines.
            if (!skipSpectrum(r, book, widths[band] * ics.groupLength[g])) return false;
        }
    return true;
}

// One individual_channel_stream; `shared` holds the pair's ics_info when
// the channels share it.
bool readChannelStream(FieldReader &r, const BandLayout &bands, const IcsInfo *shared,
                       std::vector<ChannelWindow> &windows) {
    r.read(8); // global gain
    IcsInfo own;
    // With a shared ics_info the pair has already read it, and the channel's stream goes straight
    // on to its sections.
    if (!shared && !readIcsInfo(r, bands, own)) return false;
    const IcsInfo &ics = shared ? *shared : own;
    // Eight groups at most, with 51 bands as the longest row of the band tables.
    int books[8][51] = {};
    if (!readSections(r, ics, books) || !readScalefactors(r, ics, books)) return false;
    if (r.read(1)) { // pulse data
        // Pulses exist only for long blocks, so the flag with short ones marks a malformed stream.
        if (ics.shortBlocks()) return false;
        skipPulses(r);
    }
    if (r.read(1)) skipTemporalNoiseShaping(r, ics);
    if (r.read(1)) return false; // gain control belongs to another object type
    if (!skipSpectralData(r, ics, bands, books)) return false;
    // Added only once the spectrum has been passed, so a channel that fails midway leaves no entry
    // of its own.
    windows.push_back(ics.window);
    return !r.overrun;
}

bool readChannelPair(FieldReader &r, const BandLayout &bands, std::vector<ChannelWindow> &windows) {
    r.read(4);      // element tag
    if (!r.read(1)) // separate ics_info per channel
        return readChannelStream(r, bands, nullptr, windows) &&
               readChannelStream(r, bands, nullptr, windows);
    IcsInfo shared;
    if (!readIcsInfo(r, bands, shared)) return false;
    const uint32_t maskPresent = r.read(2);
    if (maskPresent == 3) return false;
    // A mask of 1 sends one flag for each band of each group; 2 means all bands and sends none,
    // and 3 is reserved. A long block may have more than 32 flags, which is fine as the result is
    // ignored.
    if (maskPresent == 1)
        for (int g = 0; g < shared.groupCount; ++g) r.read(shared.maxSfb);
    return readChannelStream(r, bands, &shared, windows) &&
           readChannelStream(r, bands, &shared, windows);
}

bool readElements(FieldReader &r, const BandLayout &bands, std::vector<ChannelWindow> &windows) {
    constexpr int kSingle = 0, kPair = 1, kLfe = 3, kData = 4, kFill = 6, kEnd = 7;
    for (;;) {
        const int id = static_cast<int>(r.read(3));
        if (r.overrun) return false;
        switch (id) {
        case kSingle:
        case kLfe:
            r.read(4);
            if (!readChannelStream(r, bands, nullptr, windows)) return false;
            break;
        case kPair:
            if (!readChannelPair(r, bands, windows)) return false;
            break;
        case kData: {
            r.read(4);
            const bool align = r.read(1) != 0;
            size_t count = r.read(8);
            // A count of 255 adds a second byte, reaching 510 at most. The alignment comes after
            // the count and before the data bytes.
            if (count == 255) count += r.read(8);
            if (align) r.alignToByte();
            r.skip(count * 8);
            break;
        }
        case kFill: {
            size_t count = r.read(4);
            // An escape count of 0 is valid (14 bytes in the long form); in
            // unsigned 32-bit arithmetic "- 1" would wrap it to 4 Gi.
            if (count == 15) count = count + r.read(8) - 1;
            r.skip(count * 8);
            break;
        }
        case kEnd:
            // A frame with no audio channel, such as one of only fill elements, counts as a
            // failure.
            return !windows.empty();
        default: // coupling and program config elements
            return false;
        }
        if (r.overrun) return false;
    }
}

} // namespace

// Fills `windows` in stream order, two entries for a pair, replacing what it held. After a false
// return it may hold the channels read before the failure, so the result must be checked first.
// `rateIndex` has to match the stream: a wrong one picks other band widths and the walk loses its
// place.
bool readFrameWindows(const uint8_t *frame, size_t size, bool adts, int rateIndex,
                      std::vector<ChannelWindow> &windows) {
    windows.clear();
    if (rateIndex < 0 || rateIndex >= 12 || !frame) return false;
    if (adts) {
        if (size < 7 || frame[0] != 0xFF || (frame[1] & 0xF0) != 0xF0) return false;
        if ((frame[6] & 3) != 0) return false; // one raw data block per frame
        // The lowest bit of the second byte is set when there is no checksum; otherwise 2 bytes of
        // CRC follow the 7-byte header.
        const size_t header = (frame[1] & 1) ? 7 : 9;
        if (size < header) return false;
        frame += header;
        size -= header;
    }
    FieldReader r(frame, size);
    return readElements(r, kBandLayouts[rateIndex], windows);
}

// Neighbouring frames overlap, so their facing slopes must be of the same kind. Short blocks
// followed by kLongStop pass, as both sides are short; kLongStart followed by kOnlyLong does not.
// The window shape plays no part.
bool windowMayFollow(uint8_t previous, uint8_t next) {
    const bool previousEndsLong = previous == kOnlyLong || previous == kLongStop;
    const bool nextStartsLong = next == kOnlyLong || next == kLongStart;
    return previousEndsLong == nextStartsLong;
}

} // namespace cli
