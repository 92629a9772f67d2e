// Tags for MP4 output: those of the input, overridden by the command line,
// and the cover picture.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "frame_sink.h"
#include "options.h"

namespace cli {

// Merges the input's tags (libavformat metadata keys) with those given as
// options; options win. Adds the encoder's name.
std::map<std::string, std::string> mergeTags(const std::map<std::string, std::string> &input,
                                             const TagOptions &options);
// `text` with every byte that does not belong to a valid UTF-8 sequence
// replaced by U+FFFD; `replaced` tells whether there was one.
std::string validUtf8(const std::string &text, bool &replaced);

// Checks one --tag NAME=VALUE and splits it; returns what is wrong with it,
// or an empty text.
std::string parseTagItem(const std::string &text, std::pair<std::string, std::string> &item);

// Where the --tag items of an MP4 file go: the muxer's metadata keys, the
// atoms written with TagLib (four-character codes: the sort fields, tmpo)
// and the freeform items under com.apple.iTunes.
struct Mp4Items {
    std::map<std::string, std::string> tags, atoms, freeform;
};
Mp4Items tagItems(const TagOptions &options);

// True when any tag option is given.
bool hasTagOptions(const TagOptions &options);

// The largest cover picture taken. The picture is held several times over
// on its way into the file (read, muxed, then read and rewritten by TagLib
// with the index): a 300 MB one took 1.5 GB of memory. Front covers are
// rarely more than a few MiB.
constexpr uint64_t kMaxCoverBytes = 16u << 20;

// Empty for a picture of `bytes` bytes that is small enough, else why not.
std::string coverSizeProblem(uint64_t bytes);

// A JPEG or PNG picture whose header gives its width and height, at most
// kMaxCoverBytes long; else nothing, and `problem` (when given) says why.
std::optional<CoverArt> pictureFromBytes(std::vector<uint8_t> bytes,
                                         std::string *problem = nullptr);

// Reads a JPEG or PNG picture (see pictureFromBytes); throws
// std::runtime_error naming the file and the reason otherwise.
CoverArt loadCover(const std::string &path);

} // namespace cli
