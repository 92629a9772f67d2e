// Moves the sound track of a finished MP4 file to another clock: the media
// header's timescale and duration, the sample durations and the edit list's
// media time are rescaled in place (the boxes keep their sizes). A
// high-efficiency track counts in its core's samples, at half the output
// rate: that is what players skip the encoder delay by.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

// Rescales the sound track of the MP4 file open read-write on `fd` from
// `fromRate` to `toRate` ticks per second; durations round up, the edit
// list's start to the nearest tick. Throws std::runtime_error naming `name`
// when the file cannot be read or has no such track.
void rescaleSoundTrackClock(int fd, uint32_t fromRate, uint32_t toRate, const std::string &name);

// A time on the clock `fromRate` on the clock `toRate`, rounded up.
int64_t ticksOnClock(int64_t ticks, uint32_t fromRate, uint32_t toRate);

} // namespace cli
