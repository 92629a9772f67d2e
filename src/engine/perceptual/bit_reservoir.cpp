#include "engine/perceptual/bit_reservoir.h"

#include <algorithm>
#include <cmath>

#include "core/constants.h"

namespace {

constexpr double kDecoderBufferBitsPerChannel = 6144.0;
constexpr int kLargestFullness = 0x7FE;
// How fast the offset follows: per frame, this fraction of a frame's
// relative overspend, and of the reservoir's distance from half full.
constexpr double kRateGain = 0.05;
constexpr double kFillGain = 0.15;
// ... and this fraction of the way to the offset a frame was held at.
constexpr double kChosenPull = 0.1;
constexpr double kLowestOffset = -24.0;
constexpr double kHighestOffset = 80.0;

} // namespace

void resetBitReservoir(BitReservoir *r, double averageBits, int channelCount, double offset) {
    r->averageBits = averageBits;
    r->capacity = std::max(0.0, kDecoderBufferBitsPerChannel * channelCount - averageBits);
    r->fill = r->capacity;
    r->offset = offset;
    r->estimateBias = 0.0;
}

FrameBudget frameBudget(const BitReservoir *r, int hardLimit) {
    if (r->averageBits <= 0.0) return {hardLimit, 0};
    const double most = std::min(r->averageBits + r->fill, static_cast<double>(hardLimit));
    const double least = r->averageBits - (r->capacity - r->fill);
    return {static_cast<int>(most), static_cast<int>(std::max(0.0, std::min(least, most)))};
}

void spendFrameBits(BitReservoir *r, int bits, int padding, double chosenOffset) {
    if (r->averageBits <= 0.0) return;
    // A frame the budget held away from the steered offset pulls it along.
    r->offset += kChosenPull * (chosenOffset - r->offset);
    r->fill = std::min(r->capacity, r->fill + r->averageBits - bits);
    if (r->fill < 0.0) r->fill = 0.0;
    // The offset follows what the content took: padding only fills the
    // reservoir's overflow, and leaves the coding as it would be without it.
    const double overspend = (bits - padding - r->averageBits) / r->averageBits;
    const double fillError = r->capacity > 0.0 ? (0.5 * r->capacity - r->fill) / r->capacity : 0.0;
    r->offset += kRateGain * overspend + kFillGain * fillError;
    r->offset = std::clamp(r->offset, kLowestOffset, kHighestOffset);
}

int adtsBufferFullness(const BitReservoir *r, int channelCount, int frameBits) {
    if (r->averageBits <= 0.0 || channelCount <= 0) return kVariableRateFullness;
    const double fill = std::clamp(r->fill + r->averageBits - frameBits, 0.0, r->capacity);
    const int words = static_cast<int>(fill / (32.0 * channelCount));
    return std::clamp(words, 0, kLargestFullness);
}
