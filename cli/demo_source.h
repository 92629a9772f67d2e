// The demo signal encoded with --demo: a few seconds of
// music-like stereo made on the fly.
#pragma once

#include <memory>

#include "pcm_source.h"

namespace cli {

constexpr double kDemoSeconds = 6.0;
constexpr uint32_t kDemoRate = 44100;

std::unique_ptr<PcmSource> makeDemoSource();

} // namespace cli
