/*
 * Opens a file through TagLib, maps its properties onto metadata keys and picks at most one
 * picture. Text is gathered first, with several values of a property joined into one string, and
 * the replay gain values go into a map of their own. The picture is looked for last, in the FLAC
 * picture list or else in the Xiph comment of an Ogg file. Whatever is absent leaves its part of
 * the result empty, and a picture that is turned down leaves a reason in its place.
 */
#include "input_tags.h"

#include <cctype>

#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "tags.h"

namespace cli {

namespace {

// Values "A" and "B" give "A; B". The separator depends on the text so far, so empty values at the
// front add none. The true passed to to8Bit asks for UTF-8.
std::string joined(const TagLib::StringList &values) {
    std::string text;
    for (const TagLib::String &v : values) {
        if (!text.empty()) text += "; ";
        text += v.to8Bit(true);
    }
    return text;
}

// A missing key and a key with no values both give an empty string, so callers need a single test.
std::string first(const TagLib::PropertyMap &p, const char *key) {
    const auto it = p.find(key);
    return it == p.end() || it->second.isEmpty() ? std::string() : it->second.front().to8Bit(true);
}

// "N" or "N/TOTAL" from NUMBER (which may hold "N/TOTAL" itself) and TOTAL.
std::string numbered(const TagLib::PropertyMap &p, const char *number, const char *total) {
    // NUMBER "3" with TOTAL "12" gives "3/12", while "3/12" stays as it is. A total without a
    // number gives an empty string, and the caller then sets no tag.
    std::string n = first(p, number);
    const std::string t = first(p, total);
    if (!n.empty() && !t.empty() && n.find('/') == std::string::npos) n += "/" + t;
    return n;
}

// An empty result with an empty problem means there was no picture at all; with a problem set, a
// picture was there but was refused.
std::optional<CoverArt> pictureOf(const TagLib::List<TagLib::FLAC::Picture *> &pictures,
                                  std::string &problem) {
    const TagLib::FLAC::Picture *chosen = nullptr;
    for (const TagLib::FLAC::Picture *p : pictures)
        if (p->type() == TagLib::FLAC::Picture::FrontCover) {
            chosen = p;
            break;
        }
    if (!chosen && !pictures.isEmpty()) chosen = pictures.front();
    if (!chosen) return std::nullopt;
    const TagLib::ByteVector &d = chosen->data();
    problem = coverSizeProblem(d.size()); // not copied when too large
    if (!problem.empty()) return std::nullopt;
    // The bytes are copied out because the picture belongs to the TagLib file, which goes away
    // when readInputTags returns.
    return pictureFromBytes(std::vector<uint8_t>(d.begin(), d.end()), &problem);
}

} // namespace

InputTags readInputTags(const std::string &path) {
    InputTags result;
    // False skips reading the audio properties, which are not needed for tags.
    TagLib::FileRef ref(path.c_str(), false);
    if (ref.isNull() || !ref.file()) return result;
    const TagLib::PropertyMap p = ref.file()->properties();
    const std::pair<const char *, const char *> plain[] = {{"TITLE", "title"},
                                                           {"ARTIST", "artist"},
                                                           {"ALBUM", "album"},
                                                           {"ALBUMARTIST", "album_artist"},
                                                           {"COMPOSER", "composer"},
                                                           {"DATE", "date"},
                                                           {"GENRE", "genre"},
                                                           {"COMMENT", "comment"},
                                                           {"DESCRIPTION", "description"},
                                                           {"LYRICS", "lyrics"},
                                                           {"COPYRIGHT", "copyright"}};
    for (const auto &k : plain) {
        const auto it = p.find(k.first);
        if (it != p.end() && !it->second.isEmpty()) {
            const std::string text = joined(it->second);
            // Empty text creates no key, so the count() tests below see a blank COMMENT as missing
            // and let DESCRIPTION stand in for it.
            if (!text.empty()) result.tags[k.second] = text;
        }
    }
    // Vorbis comments often hold the comment as DESCRIPTION (FFmpeg writes
    // it so): without a COMMENT it is the comment as well.
    if (!result.tags.count("comment") && result.tags.count("description"))
        result.tags["comment"] = result.tags["description"];
    const std::string track = numbered(p, "TRACKNUMBER", "TRACKTOTAL");
    if (!track.empty()) result.tags["track"] = track;
    const std::string disc = numbered(p, "DISCNUMBER", "DISCTOTAL");
    if (!disc.empty()) result.tags["disc"] = disc;
    for (const char *key : {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                            "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"}) {
        const std::string value = first(p, key);
        if (value.empty()) continue;
        std::string name = key;
        // The cast to unsigned char keeps the argument in the range tolower is defined for, as
        // plain char may be signed.
        for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        result.freeform[name] = value;
    }

    if (auto *flac = dynamic_cast<TagLib::FLAC::File *>(ref.file()))
        result.cover = pictureOf(flac->pictureList(), result.coverProblem);
    // An Ogg FLAC file is a different TagLib class from a native FLAC file, so it is matched here
    // and not by the cast above. For other formats xiph stays null and the step below is skipped.
    TagLib::Ogg::XiphComment *xiph = nullptr;
    if (auto *vorbis = dynamic_cast<TagLib::Ogg::Vorbis::File *>(ref.file())) xiph = vorbis->tag();
    if (auto *opus = dynamic_cast<TagLib::Ogg::Opus::File *>(ref.file())) xiph = opus->tag();
    if (auto *oggFlac = dynamic_cast<TagLib::Ogg::FLAC::File *>(ref.file())) xiph = oggFlac->tag();
    if (!result.cover && result.coverProblem.empty() && xiph)
        result.cover = pictureOf(xiph->pictureList(), result.coverProblem);
    return result;
}

} // namespace cli
