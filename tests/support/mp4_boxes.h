// Reads the box structure of an MP4 file, for tests that check how the
// command lays out its output: each box's type and where its payload lies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mp4 {

struct Box {
    std::string type;
    size_t payload = 0; // offset of the first byte after the header
    size_t end = 0;     // offset just past the box
    bool found() const { return end != 0; }
};

// The unsigned big-endian value of `bytes` bytes (at most 8) at `at`.
uint64_t bigEndianAt(const std::string &data, size_t at, int bytes);

// The boxes that follow one another in data[begin, end), in order: sizes
// of 32 bits, of 64 bits (size 1) and to the end (size 0). False, with the
// boxes read so far, when a size runs past `end` or below its header.
bool readBoxes(const std::string &data, size_t begin, size_t end, std::vector<Box> *boxes);

// Types of the top-level boxes of a file, in file order; empty when a box's
// size runs past the end.
std::vector<std::string> topLevelTypes(const std::string &data);

// The box at `path` (e.g. {"moov", "trak", "edts", "elst"}), the first of
// each name at each level; not found() when missing or when the boxes on
// the way do not read cleanly.
Box find(const std::string &data, const std::vector<std::string> &path);

// The payload of a box.
std::string payloadOf(const std::string &data, const Box &box);

} // namespace mp4
