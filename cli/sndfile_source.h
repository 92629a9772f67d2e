// Input through libsndfile: audio files, a WAV stream on standard input, and
// headerless PCM.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "pcm_source.h"

namespace cli {

// Opens `path` ("-" for standard input). With `raw` set the data is read as
// headerless PCM of that layout. Throws std::runtime_error with the reason.
std::unique_ptr<PcmSource> openSndfileSource(const std::string &path, const RawFormat *raw);

} // namespace cli
