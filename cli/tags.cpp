/*
 * Gathers what an MP4 output is tagged with: text tags from the input and the options, and a cover
 * picture. mergeTags lays the options over the input's tags, but takes only the muxer keys from
 * tagItems; callers get the atoms and freeform items from tagItems itself. tagItems sorts names
 * without checking them, so each --tag text should pass parseTagItem first. loadCover reads a file
 * within the size limit and hands the bytes to pictureFromBytes, which picks the PNG or JPEG
 * header reader by signature. The checks report by text, empty meaning no problem, and loadCover
 * turns that text into an exception.
 */
#include "tags.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "nuboenc.h"

namespace cli {

namespace {

// Does no bounds check: the caller must know that at + bytes lies within d. Up to 4 bytes fit the
// result; the two bytes 01 02 give 258.
uint32_t bigEndian(const std::vector<uint8_t> &d, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + static_cast<size_t>(i)];
    return v;
}

// "512 bytes", "16 MiB", "16777217 bytes (16.0 MiB)".
std::string sizeText(uint64_t bytes) {
    char text[64];
    // The byte count stays beside a rounded size because 16777217 bytes would otherwise read as
    // 16.0 MiB, the same as the limit it exceeds.
    if (bytes < (1u << 20))
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    else if (bytes % (1u << 20) == 0)
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    else
        std::snprintf(text, sizeof text, "%llu bytes (%.1f MiB)",
                      static_cast<unsigned long long>(bytes), double(bytes) / double(1u << 20));
    return text;
}

// Bit depths PNG allows for a colour type.
bool pngDepthFits(uint8_t colour, uint8_t depth) {
    // Each colour type takes a subset of these depths: a palette index has at most 8 bits, and the
    // types with several samples per pixel need 8 or 16.
    const bool power = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    switch (colour) {
    case 0: // grey
        return power;
    case 3: // palette
        return power && depth <= 8;
    case 2: // RGB
    case 4: // grey and alpha
    case 6: // RGB and alpha
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// The PNG header chunk, which must come first: its width and height (1 to
// 2^31 - 1), and a bit depth the colour type allows. Empty when it reads,
// else what is wrong.
std::string readPngHeader(CoverArt &cover) {
    const std::vector<uint8_t> &d = cover.data;
    // Signature (8), chunk length and type (8) and IHDR data (13) make 29 bytes. The size test has
    // to come first, as bigEndian and the reads up to d[25] below rely on it.
    if (d.size() < 8 + 8 + 13 || bigEndian(d, 8, 4) != 13 || std::memcmp(&d[12], "IHDR", 4) != 0)
        return "not a readable PNG picture: the image header (IHDR) that must follow the "
               "signature is missing or cut short";
    // The chunk's data starts at byte 16: width at 16, height at 20, bit depth at 24, colour type
    // at 25.
    const uint32_t width = bigEndian(d, 16, 4), height = bigEndian(d, 20, 4);
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu ||
        !pngDepthFits(d[25], d[24]))
        return "not a readable PNG picture: its image header gives an impossible size or colour "
               "format";
    // The upper bound checked above keeps these casts from turning negative.
    cover.width = static_cast<int>(width);
    cover.height = static_cast<int>(height);
    return "";
}

// The JPEG markers from the start of the image to the frame header, whose
// height, width and component count must be there and non-zero. Empty when
// it reads, else what is wrong.
std::string readJpegHeader(CoverArt &cover) {
    static const char kNoJpegFrame[] = "not a readable JPEG picture: no frame header with its "
                                       "width and height before the image data";
    const std::vector<uint8_t> &d = cover.data;
    // Starts behind the two bytes ff d8 that pictureFromBytes has already matched.
    size_t at = 2;
    for (;;) {
        while (at < d.size() && d[at] == 0xff && at + 1 < d.size() && d[at + 1] == 0xff) ++at;
        // The loop above skips fill bytes, stopping at the last ff so that d[at + 1] is the
        // marker. Four bytes cover marker and length; the test also catches a previous segment
        // whose length led past the end of the data.
        if (at + 4 > d.size() || d[at] != 0xff) return kNoJpegFrame;
        const uint8_t marker = d[at + 1];
        // End of image, start of scan, a second start of image, or a stuffed ff: no usable frame
        // header can follow, so the search stops instead of running through compressed data.
        if (marker == 0xd9 || marker == 0xda || marker == 0xd8 || marker == 0x00)
            return kNoJpegFrame;
        // TEM and the restart markers stand alone; reading a length here would take the bytes of
        // the next marker for one.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) { // no length
            at += 2;
            continue;
        }
        const size_t length = bigEndian(d, at + 2, 2);
        // The range c0 to cf holds the frame headers of the various coding modes, except c4
        // (Huffman tables), c8 (reserved) and cc (arithmetic coding conditions).
        const bool startOfFrame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (startOfFrame) {
            // Counted from the marker, the length is at 2, sample precision at 4, height at 5,
            // width at 7 and component count at 9, hence the 10 bytes. The length of 8 covers the
            // same fields without the marker.
            if (length < 8 || at + 10 > d.size())
                return "not a readable JPEG picture: its frame header is cut short";
            const uint32_t height = bigEndian(d, at + 5, 2), width = bigEndian(d, at + 7, 2);
            const uint8_t components = d[at + 9];
            if (height == 0 || width == 0 || components == 0 || components > 4)
                return "not a readable JPEG picture: its frame header gives no size or an "
                       "impossible component count";
            cover.width = static_cast<int>(width);
            cover.height = static_cast<int>(height);
            return "";
        }
        // The length counts its own two bytes, so less than 2 cannot occur in a well-formed
        // segment.
        if (length < 2) return "not a readable JPEG picture: a marker with an impossible length";
        // The marker's two bytes are not part of the length: a segment at 2 with length 16 leads
        // to 20.
        at += 2 + length;
    }
}

// Length of the valid UTF-8 sequence at text[at], 0 when it is not one
// (stray continuation bytes, truncated or overlong sequences, surrogates,
// code points above U+10FFFF).
size_t utf8Sequence(const std::string &text, size_t at) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could compare as below 0x80
    // and pass for ASCII.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(at);
    if (b0 < 0x80) return 1;
    size_t length = 0;
    uint32_t code = 0, lowest = 0;
    if ((b0 & 0xE0) == 0xC0) {
        // `lowest` is the smallest code point that needs this many bytes. C0 80 decodes to 0,
        // below 0x80, and is refused at the end as overlong.
        length = 2, code = b0 & 0x1Fu, lowest = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3, code = b0 & 0x0Fu, lowest = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4, code = b0 & 0x07u, lowest = 0x10000;
    } else {
        // A continuation byte (80 to BF) or F8 and above cannot start a sequence.
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
        code = (code << 6) | (byte(at + i) & 0x3Fu);
    }
    // Surrogates have the right byte pattern and fail only here: ED A0 80 decodes to U+D800.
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
            // Skips a single byte, not the length the lead byte announced, so that a good
            // character after a broken sequence survives: E2 82 41 becomes two U+FFFD and then
            // "A".
            ++at;
        } else {
            out.append(text, at, n);
            at += n;
        }
    }
    return out;
}

namespace {

// --tag names the muxer writes as MP4 atoms (libavformat's metadata keys),
// with the options' names as aliases.
const std::map<std::string, std::string> &muxerNames() {
    // Keys here and in atomNames must be lower case, because tagItems looks names up after
    // lowerCase.
    static const std::map<std::string, std::string> names = {{"title", "title"},
                                                             {"artist", "artist"},
                                                             {"album", "album"},
                                                             {"album_artist", "album_artist"},
                                                             {"album-artist", "album_artist"},
                                                             {"date", "date"},
                                                             {"year", "date"},
                                                             {"genre", "genre"},
                                                             {"comment", "comment"},
                                                             {"composer", "composer"},
                                                             {"lyrics", "lyrics"},
                                                             {"grouping", "grouping"},
                                                             {"copyright", "copyright"},
                                                             {"description", "description"},
                                                             {"compilation", "compilation"}};
    return names;
}

// --tag names the muxer has no atom for, written with TagLib.
const std::map<std::string, std::string> &atomNames() {
    static const std::map<std::string, std::string> names = {
        {"sort_name", "sonm"},         {"sort_artist", "soar"},   {"sort_album", "soal"},
        {"sort_album_artist", "soaa"}, {"sort_composer", "soco"}, {"bpm", "tmpo"}};
    return names;
}

// std::tolower is undefined for negative values other than EOF, hence the cast to unsigned char
// first.
std::string lowerCase(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The limit of five characters is tested before std::stoul, which therefore cannot throw for a
// number too large. "00042" passes; "65536" fails against 65535.
bool wholeNumber(const std::string &text, unsigned long highest) {
    return !text.empty() && text.size() <= 5 &&
           text.find_first_not_of("0123456789") == std::string::npos && std::stoul(text) <= highest;
}

} // namespace

std::string parseTagItem(const std::string &text, std::pair<std::string, std::string> &item) {
    // Splits at the first '=', so the value may contain more of them: "a=b=c" gives the name "a"
    // and the value "b=c". An empty value is accepted, an empty name is not.
    const size_t equals = text.find('=');
    const std::string refusal = "--tag " + text + ": ";
    if (equals == std::string::npos || equals == 0)
        return refusal + "give NAME=VALUE, e.g. --tag composer=\"J. S. Bach\"";
    // Filled in before the checks below, so `item` may be changed even when the text is refused;
    // use it only after an empty return. The name keeps its spelling.
    item = {text.substr(0, equals), text.substr(equals + 1)};
    const std::string name = lowerCase(item.first);
    if (name == "track" || name == "disc")
        return refusal + "give the " + name + " number with --" + name;
    if (name.find_first_of(":\n") != std::string::npos || name.size() > 255)
        return refusal + "a name is at most 255 characters, without ':' or line breaks";
    if (name == "compilation" && item.second != "0" && item.second != "1")
        return refusal + "compilation is 0 or 1";
    if (name == "bpm" && !wholeNumber(item.second, 65535))
        return refusal + "bpm is a whole number from 0 to 65535";
    return "";
}

Mp4Items tagItems(const TagOptions &o) {
    Mp4Items items;
    for (const auto &item : o.items) {
        const std::string name = lowerCase(item.first);
        const auto muxer = muxerNames().find(name);
        const auto atom = atomNames().find(name);
        // Known names match in any case, while a freeform name keeps the case it was typed in.
        // Aliases share one key, so with both "year" and "date" given, the later item wins.
        if (muxer != muxerNames().end())
            items.tags[muxer->second] = item.second;
        else if (atom != atomNames().end())
            items.atoms[atom->second] = item.second;
        else
            items.freeform[item.first] = item.second;
    }
    return items;
}

std::map<std::string, std::string> mergeTags(const std::map<std::string, std::string> &input,
                                             const TagOptions &o) {
    std::map<std::string, std::string> tags = input;
    // Later steps overwrite earlier ones: input, then --tag items, then the dedicated options. An
    // input title "A" with --tag title=B and a title option "C" ends as "C".
    for (const auto &tag : tagItems(o).tags) tags[tag.first] = tag.second;
    const std::pair<const char *, const std::string *> given[] = {
        {"title", &o.title},    {"artist", &o.artist},
        {"album", &o.album},    {"album_artist", &o.albumArtist},
        {"date", &o.year},      {"track", &o.track},
        {"disc", &o.disc},      {"genre", &o.genre},
        {"comment", &o.comment}};
    // An empty option counts as not given and leaves the tag as it was.
    for (const auto &g : given)
        if (!g.second->empty()) tags[g.first] = *g.second;
    const char *version = nullptr;
    nuboEncGetVersion(&version, nullptr);
    // Set last, so it replaces an encoding_tool that came with the input.
    tags["encoding_tool"] = std::string("nuboenc ") + version;
    return tags;
}

// A cover path alone counts as well, although mergeTags does not look at it.
bool hasTagOptions(const TagOptions &o) {
    return !o.items.empty() ||
           !(o.title.empty() && o.artist.empty() && o.album.empty() && o.albumArtist.empty() &&
             o.year.empty() && o.track.empty() && o.disc.empty() && o.genre.empty() &&
             o.comment.empty() && o.coverPath.empty());
}

std::string coverSizeProblem(uint64_t bytes) {
    // The limit itself is allowed: 16777216 bytes pass, 16777217 do not.
    if (bytes <= kMaxCoverBytes) return "";
    return sizeText(bytes) + ", more than the " + sizeText(kMaxCoverBytes) +
           " a cover picture may have";
}

std::optional<CoverArt> pictureFromBytes(std::vector<uint8_t> bytes, std::string *problem) {
    CoverArt cover;
    cover.data = std::move(bytes);
    const auto &d = cover.data;
    static const uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    cover.png = d.size() >= 8 && std::memcmp(d.data(), pngMagic, 8) == 0;
    // The third byte is the ff that begins the marker after the start of image.
    const bool jpeg = d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff;
    std::string wrong = coverSizeProblem(d.size());
    // The size is judged before the format, so an oversized picture is reported as such whatever
    // it contains.
    if (wrong.empty())
        wrong = cover.png ? readPngHeader(cover)
                : jpeg    ? readJpegHeader(cover)
                          : "not a JPEG or PNG picture";
    if (wrong.empty()) return cover;
    if (problem) *problem = wrong;
    return std::nullopt;
}

CoverArt loadCover(const std::string &path) {
    // Zeroed so that after a failed stat neither S_ISDIR nor S_ISREG holds; fopen then fails or
    // succeeds on its own and supplies the reason.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        throw std::runtime_error("cover " + path + ": is a directory");
    // A file larger than any cover is refused before it is read; one whose
    // size is unknown (a pipe) is read up to one byte beyond the limit.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxCoverBytes)
        throw std::runtime_error("cover " + path + ": " +
                                 coverSizeProblem(static_cast<uint64_t>(st.st_size)));
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cover " + path + ": " + std::strerror(errno));
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t block[65536];
    size_t n = 0;
    // The size is tested before each read, which ends the loop even for a pipe that never does.
    // Reads come in blocks, so the last one may carry the total past the limit.
    while (bytes.size() <= kMaxCoverBytes && (n = std::fread(block, 1, sizeof block, file)) > 0)
        bytes.insert(bytes.end(), block, block + n);
    // Must be asked before fclose, after which the stream may not be used. fread returns 0 for an
    // error as for the end of the file.
    const bool failed = std::ferror(file);
    std::fclose(file);
    if (failed) throw std::runtime_error("cover " + path + ": read error");
    if (bytes.size() > kMaxCoverBytes) // not a file: its size is unknown
        throw std::runtime_error("cover " + path + ": more than the " + sizeText(kMaxCoverBytes) +
                                 " a cover picture may have");
    std::string problem;
    std::optional<CoverArt> cover = pictureFromBytes(std::move(bytes), &problem);
    if (!cover) throw std::runtime_error("cover " + path + ": " + problem);
    return std::move(*cover);
}

} // namespace cli
