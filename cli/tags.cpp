#include "tags.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "nuboenc.h"

namespace cli {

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

bool hasTagOptions(const TagOptions &o) {
    return !(o.title.empty() && o.artist.empty() && o.album.empty() && o.albumArtist.empty() &&
             o.year.empty() && o.track.empty() && o.disc.empty() && o.genre.empty() &&
             o.comment.empty() && o.coverPath.empty());
}

CoverArt loadCover(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::runtime_error("cover " + path + ": " + std::strerror(errno));
    CoverArt cover;
    cover.data.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) throw std::runtime_error("cover " + path + ": read error");
    const auto &d = cover.data;
    static const uint8_t pngMagic[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (d.size() >= 8 && std::memcmp(d.data(), pngMagic, 8) == 0)
        cover.png = true;
    else if (d.size() >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff)
        cover.png = false;
    else
        throw std::runtime_error("cover " + path + ": not a JPEG or PNG picture");
    return cover;
}

} // namespace cli
