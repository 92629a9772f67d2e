// The twelve sampling rates AAC has an index for, in index order (0 for
// 96000 Hz ... 11 for 8000 Hz), descending.
#pragma once

#include <cstdint>

namespace host {

inline constexpr int kStandardRateCount = 12;
inline constexpr uint32_t kStandardRates[kStandardRateCount] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

} // namespace host
