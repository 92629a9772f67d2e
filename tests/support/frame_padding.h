// Grows a raw data block to an exact length with fill elements put before
// its first element, so that tests can give the transports access units of
// the lengths whose framing is special (255 bytes, the largest LOAS frame).
// Fill elements of 7 + 8n or 15 + 8n bits come in groups of eight, whose
// bits add up to whole bytes, so the block's own elements follow on a byte
// boundary, unchanged; each carries the filler extension a decoder skips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace framepad {

// `block` preceded by fill elements to `bytes` bytes in all; empty when
// `bytes` is not at least 7 more than the block.
std::vector<uint8_t> padTo(const std::vector<uint8_t> &block, size_t bytes);

} // namespace framepad
