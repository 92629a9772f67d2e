// Conversion of sampling rates that AAC has no index for.
#pragma once

#include <cstdint>
#include <memory>

#include "pcm_source.h"

namespace cli {

// True for the twelve rates of the AAC sampling-frequency table.
bool isStandardRate(uint32_t rate);
// The standard rate nearest to `rate` (the higher one on a tie).
uint32_t nearestStandardRate(uint32_t rate);

// Wraps `source` so that it delivers float samples at `targetRate`, through
// libsoxr at high quality. The output is aligned with the input (the
// resampler's own delay is removed) and its length is the input length
// scaled by the rate ratio.
std::unique_ptr<PcmSource> makeResampler(std::unique_ptr<PcmSource> source, uint32_t targetRate);

} // namespace cli
