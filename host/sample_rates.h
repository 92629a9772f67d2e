// The sampling rates AAC streams take: the twelve AAC has an index for, in
// index order (0 for 96000 Hz ... 11 for 8000 Hz), descending, and those of
// high-efficiency streams.
#pragma once

#include <cstdint>

namespace host {

inline constexpr int kStandardRateCount = 12;
inline constexpr uint32_t kStandardRates[kStandardRateCount] = {
    96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000};

// The input rates of high-efficiency streams (a core at half the rate, with
// an index of its own), descending.
inline constexpr int kHighEfficiencyRateCount = 5;
inline constexpr uint32_t kHighEfficiencySampleRates[kHighEfficiencyRateCount] = {
    48000, 44100, 32000, 24000, 22050};

} // namespace host
