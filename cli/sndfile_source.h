// Input through libsndfile: audio files and audio streams on standard
// input.
#pragma once

#include <memory>
#include <string>

#include "pcm_source.h"

namespace cli {

// Opens `path` ("-" for standard input). Throws std::runtime_error with the
// reason.
std::unique_ptr<PcmSource> openSndfileSource(const std::string &path);

} // namespace cli
