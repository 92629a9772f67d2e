// The bit rates the library takes for a stream, how a stream's rate is
// shared out per channel, the default rates, and the texts that refuse a
// rate.
#pragma once

#include <cstdint>
#include <string>

namespace host {

// The rates the library takes for `channels` channels of an object type at
// `sampleRate`: per channel between MinBitrate() and 6144 bits per frame of
// the core. A high-efficiency core runs at half the rate; with parametric
// stereo one coded channel carries the rate of both input channels, so each
// gets half of the core's largest rate.
struct RateRange {
    uint32_t lowestPerChannel = 0, highestPerChannel = 0;
    // The same for the whole stream, in bit/s.
    double lowestTotal = 0.0, highestTotal = 0.0;
};
RateRange rateRange(unsigned objectType, uint32_t sampleRate, int channels);

// How a whole-stream rate is shared out per channel: to the nearest bit/s,
// or dropping the fraction.
enum class Rounding { Nearest, Down };
uint32_t perChannelRate(double total, int channels, Rounding rounding);

// The rate (whole stream, bit/s) to code at when none is asked for:
//  - Main, LC, LTP: 64 kbit/s per channel at 44.1 kHz and above (128 kbit/s
//    for stereo), in proportion to the sampling rate below that;
//  - HE: 24 kbit/s per channel (48 for stereo);
//  - HE v2: 32 kbit/s for the pair.
// With `lfe`, one of the channels is an LFE channel and counts a quarter.
double defaultBitRate(unsigned objectType, uint32_t sampleRate, int channels, bool lfe);

// A bit rate in bit/s as kbit/s for messages: "128", "529.2".
std::string formatKbps(double bitsPerSecond);

// Why a whole-stream rate outside `range` is refused: "a bit rate of 700
// kbit/s is more than 2 channels at 44100 Hz can carry; the valid range
// there is 16 to 529.2 kbit/s".
std::string rateRangeRefusal(double total, const RateRange &range, int channels,
                             uint32_t sampleRate);

// Whether the library takes `objectType` (MPEG-4) for `channels` at
// `sampleRate` and a whole-stream rate, without coding anything.
bool libraryTakes(unsigned objectType, uint32_t sampleRate, int channels, double total);

// The profile that suits an input at a whole-stream rate: HE v2 for stereo
// up to 32 kbit/s, HE up to 40 kbit/s per channel, else Low Complexity; LC
// also where the library does not take the high-efficiency one (sampling
// rate, channels, rate).
unsigned automaticProfile(double total, uint32_t sampleRate, int channels);

} // namespace host
