/*
 * Prepares the metadata for an output file: text tags and a cover picture. mergeTags lays the
 * command's options over the tags of the input, and validUtf8 replaces bytes that are not valid
 * UTF-8. loadCover reads a file and passes its bytes to pictureFromBytes, which tells PNG from
 * JPEG by the leading bytes and has pictureSize look up the dimensions. Failures to load a cover
 * are thrown with its path in the message.
 */
#include "tags.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "nuboenc.h"

namespace cli {

namespace {

// The caller must have checked that the bytes are there, and at most 4 fit the result. Bytes 0x01
// 0x02 give 258.
uint32_t bigEndian(const std::vector<uint8_t> &d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + static_cast<size_t>(i)];
    return v;
}

// Width and height from a PNG header chunk or a JPEG start-of-frame marker.
void pictureSize(CoverArt &cover) {
    const std::vector<uint8_t> &d = cover.data;
    if (cover.png) {
        // The 8-byte signature and the header chunk's length and type fill the first 16 bytes;
        // width and height follow as 4 bytes each, hence 24.
        if (d.size() >= 24) {
            cover.width = static_cast<int>(bigEndian(d, 16, 4));
            cover.height = static_cast<int>(bigEndian(d, 20, 4));
        }
        return;
    }
    // The walk starts after the two-byte start marker. It ends without a size at a byte other than
    // 0xff or near the end of the data, and width and height then keep their initial values.
    size_t at = 2;
    while (at + 9 < d.size() && d[at] == 0xff) {
        const uint8_t marker = d[at + 1];
        const size_t length = bigEndian(d, at + 2, 2);
        // The three codes left out lie in the same range but do not start a frame; 0xc4, for one,
        // holds Huffman tables.
        const bool startOfFrame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame) {
            cover.height = static_cast<int>(bigEndian(d, at + 5, 2));
            cover.width = static_cast<int>(bigEndian(d, at + 7, 2));
            return;
        }
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        at += 2 + length;
    }
}

// Length of the valid UTF-8 sequence at text[at], 0 when it is not one
// (stray continuation bytes, truncated or overlong sequences, surrogates,
// code points above U+10FFFF).
size_t utf8Sequence(const std::string &text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0, lowest = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2, code = b0 & 0x1Fu, lowest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, code = b0 & 0x0Fu, lowest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, code = b0 & 0x07u, lowest = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Comparing with the lowest code for the length catches overlong forms: 0xC0 0x80 decodes to
    // 0, below 0x80.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

} // namespace

std::string validUtf8(const std::string &text, bool &replaced) {
    std::string out;
    out.reserve(text.size());
    replaced = false;
    for (size_t at = 0; at < text.size();) {
        const size_t n = utf8Sequence(text, at);
        if (n == 0) {
            out += "\xEF\xBF\xBD"; // U+FFFD REPLACEMENT CHARACTER
            replaced = true;
            // Moving on by one byte lets a valid character right after a bad byte survive. A
            // cut-off sequence 0xE2 0x82 before "b" gives two replacement characters and then "b".
            ++at;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

// An empty option leaves the input's value in place, so an option cannot clear a tag. The
// encoding_tool entry is set last and replaces one from the input.
std::map<std::string, std::string> mergeTags(const std::map<std::string, std::string> &input,
                                             const TagOptions &o) {
    std::map<std::string, std::string> tags = input;
    const std::pair<const char *, const std::string *> given[] = {
        {"title", &o.title},    {"artist", &o.artist},
        {"album", &o.album},    {"album_artist", &o.albumArtist},
        {"date", &o.year},      {"track", &o.track},
        {"disc", &o.disc},      {"genre", &o.genre},
        {"comment", &o.comment}};
    for (const auto &g : given)
        if (!g.second->empty()) tags[g.first] = *g.second;
    const char *version = nullptr;
    nuboEncGetVersion(&version, nullptr);
    tags["encoding_tool"] = std::string("nuboenc ") + version;
    return tags;
}

// Counts the cover path as well, which mergeTags does not look at.
bool hasTagOptions(const TagOptions &o) {
    return !(o.title.empty() && o.artist.empty() && o.album.empty() && o.albumArtist.empty() &&
             o.year.empty() && o.track.empty() && o.disc.empty() && o.genre.empty() &&
             o.comment.empty() && o.coverPath.empty());
}

// Returns nothing when the leading bytes match neither format. A recognised picture whose size
// cannot be found is still returned.
std::optional<CoverArt> pictureFromBytes(std::vector<uint8_t> bytes) {
    CoverArt cover;
    cover.data = std::move(bytes);
    const auto &d = cover.data;
    static const uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), pngMagic, 8) == 0)
        cover.png = true;
    else if (d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff)
        cover.png = false;
    else
        return std::nullopt;
    pictureSize(cover);
    return cover;
}

CoverArt loadCover(const std::string &path) {
    struct stat st {};
    // Opening a directory for reading can succeed on POSIX systems and fail only at the first
    // read, so it is caught beforehand. When stat itself fails, the open below reports the reason.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error("cover " + path + ": is a directory");
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cover " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) throw std::runtime_error("cover " + path + ": read error");
    std::optional<CoverArt> cover = pictureFromBytes(std::move(bytes));
    if (!cover) throw std::runtime_error("cover " + path + ": not a JPEG or PNG picture");
    return *cover;
}

} // namespace cli
