// Reads the start of the encoder's frames the way a decoder does, written
// from the frame syntax independently of the encoder's writers: the fields
// of an ADTS header, a file of ADTS frames cut into its frames, and the
// first ics_info of a frame (past the header and any fill elements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace framestart {

struct Adts {
    int sync, id, layer, absent, profile, rate, channels, length, fullness, blocks;
};

// The fixed and variable header fields of the ADTS frame at frame[0..6].
Adts readAdts(const uint8_t *frame);
inline Adts readAdts(const std::vector<uint8_t> &frame) {
    return readAdts(frame.data());
}

// The ADTS frames of a file, headers included, by their length fields; a
// place without a frame header fails the running test and ends the list.
std::vector<std::vector<uint8_t>> splitAdts(const std::string &data);

// The first ics_info of a frame: a single channel element's, an LFE
// element's, or a pair's (shared by both channels, or its first channel's).
struct LeadingWindow {
    bool parsed = false;       // a channel element first, and the frame long enough
    int element = -1;          // id of the first element that is no fill element
    bool commonWindow = false; // a pair whose channels share the ics_info
    int sequence = 0;          // 2: eight short windows
    int shape = 0;
    int groups = 1; // window groups of eight short windows
};

LeadingWindow leadingWindow(const std::vector<uint8_t> &frame, bool adts);

} // namespace framestart
