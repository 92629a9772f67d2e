// ADTS frames a host builds itself around the library's raw data blocks,
// for layouts without a standard channel configuration: a header announcing
// configuration 0, the program config element that describes the elements,
// then the block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/channel_layout.h"

namespace host {

inline constexpr size_t kAdtsHeaderBytes = 7;
// The longest frame the 13-bit length of an ADTS header counts.
inline constexpr size_t kAdtsLongestFrame = 8191;

struct AdtsFraming {
    bool mpeg2 = false;
    int profile = 1; // AAC object type - 1
    int samplingFrequencyIndex = 0;
    // What follows the header in every frame, before the raw data block.
    std::vector<uint8_t> leading;

    // Bytes in front of a raw data block.
    size_t prefixBytes() const { return kAdtsHeaderBytes + leading.size(); }
};

// The framing of a plan's MPEG-4 stream of an object type (Main, LC, LTP)
// at a standard rate: its program config element leads every frame.
AdtsFraming adtsFraming(unsigned objectType, uint32_t rate, const ElementPlan &plan);

// Writes the header and the leading bytes into `frame`, in front of a raw
// data block of `blockBytes` that already lies at frame + prefixBytes().
// False (nothing written) when the frame would be longer than
// kAdtsLongestFrame.
bool writeAdtsPrefix(const AdtsFraming &framing, size_t blockBytes, uint8_t *frame);

} // namespace host
