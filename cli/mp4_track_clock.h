// Mends the timing of the sound track of a finished MP4 file in place (the
// boxes keep their sizes): moves it to another clock (the media header's
// timescale and duration, the sample durations and the edit list's media
// time are rescaled), and ends its edit list, and the movie, with the input
// where the muxer ended them with a frame of only silence. A
// high-efficiency track counts in its core's samples, at half the output
// rate: that is what players skip the encoder delay by.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct TrackTiming {
    uint32_t fromRate; // the clock the muxer counted the track on
    uint32_t toRate;   // the clock it is moved to
    // The input's length on the movie clock, to end the edit list and the
    // movie's and the track's durations with; -1 leaves them.
    int64_t length = -1;
};

// Mends the sound track of the MP4 file open read-write on `fd`; durations
// round up, the edit list's start to the nearest tick. Nothing is read or
// written when there is nothing to mend. Throws std::runtime_error naming
// `name` when the file cannot be read or written or has no such track.
void mendSoundTrackTiming(int fd, const TrackTiming &timing, const std::string &name);

// A time on the clock `fromRate` on the clock `toRate`, rounded up.
int64_t ticksOnClock(int64_t ticks, uint32_t fromRate, uint32_t toRate);

} // namespace cli
