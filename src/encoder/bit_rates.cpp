// Bit rate utilities: the range of per-channel rates, the bit reservoir and
// the bit budget of a block.
#include <cmath>
#include <cstdint>

#include "core/constants.h"
#include "nuboenc.h"

extern "C" uint32_t MaxBitrate(uint32_t rate) {
    // One 1024-sample frame of a channel may hold at most 6144 bits. Rates
    // whose limit does not fit 32 bits get the largest value that does.
    const double bits =
        std::floor(rate * static_cast<double>(kMaxBitsPerChannel) * (1.0 / kBlockLength) + 0.5);
    return bits >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(bits);
}

extern "C" uint32_t MinBitrate(void) {
    return 8000;
}

extern "C" int MaxBitresSize(uint32_t bitRate, uint32_t rate) {
    return kMaxBitsPerChannel -
           static_cast<int>(static_cast<double>(bitRate) / rate * kBlockLength);
}

extern "C" int BitAllocation(double pe, int shortBlock) {
    if (!(pe >= 0.0)) return 0; // no budget for a negative (or undefined) entropy
    const double a = shortBlock ? 24.0 : 6.0;
    const double b = shortBlock ? 0.6 : 0.3;
    const double bits = b * pe + a * std::sqrt(pe);
    if (bits < 0) return 0;
    if (bits >= kMaxBitsPerChannel) return kMaxBitsPerChannel;
    return static_cast<int>(bits + 0.5);
}
