// Headerless PCM (--raw), read from a file, a device, a FIFO or standard
// input until its end, whatever size the file claims.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "pcm_source.h"

namespace cli {

// Opens `path` ("-" for standard input) as PCM of the layout `format`.
// Throws std::runtime_error with the reason.
std::unique_ptr<PcmSource> openRawSource(const std::string &path, const RawFormat &format);

} // namespace cli
