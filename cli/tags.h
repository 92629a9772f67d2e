// Tags for MP4 output: those of the input, overridden by the command line,
// and the cover picture.
#pragma once

#include <map>
#include <optional>
#include <string>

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

// True when any tag option is given.
bool hasTagOptions(const TagOptions &options);

// A JPEG or PNG picture with its size, or nothing for other bytes.
std::optional<CoverArt> pictureFromBytes(std::vector<uint8_t> bytes);

// Reads a JPEG or PNG picture; throws std::runtime_error naming the file
// and the reason otherwise.
CoverArt loadCover(const std::string &path);

} // namespace cli
