/*
 * Walks boxes held in a string and reports them as offsets into it, so payloads are copied only
 * when asked for. One routine lists the siblings within a byte range; lookup by path repeats it,
 * each time narrowing the range to the payload of the box just matched.
 */
#include "support/mp4_boxes.h"

namespace mp4 {

uint64_t bigEndianAt(const std::string &data, size_t at, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; k++)
        v = (v << 8) | static_cast<unsigned char>(data[at + static_cast<size_t>(k)]);
    return v;
}

bool readBoxes(const std::string &data, size_t begin, size_t end, std::vector<Box> *boxes) {
    size_t at = begin;
    while (at + 8 <= end) {
        uint64_t size = bigEndianAt(data, at, 4);
        size_t header = 8;
        if (size == 1) {
            if (at + 16 > end) return false;
            size = bigEndianAt(data, at + 8, 8);
            header = 16;
        } else if (size == 0) {
            size = end - at;
        }
        // Compared with the bytes left rather than by adding to at, which a huge 64-bit size could
        // wrap. The lower limit keeps each step moving forward.
        if (size < header || size > end - at) return false;
        boxes->push_back({data.substr(at + 4, 4), at + header, at + static_cast<size_t>(size)});
        at += static_cast<size_t>(size);
    }
    // Up to seven stray bytes at the end, too few for a header, are ignored.
    return true;
}

std::vector<std::string> topLevelTypes(const std::string &data) {
    std::vector<Box> boxes;
    if (!readBoxes(data, 0, data.size(), &boxes)) return {};
    std::vector<std::string> types;
    for (const Box &b : boxes) types.push_back(b.type);
    return types;
}

Box find(const std::string &data, const std::vector<std::string> &path) {
    Box inside{"", 0, data.size()};
    for (const std::string &type : path) {
        // The boxes read before one that does not read are still searched.
        std::vector<Box> boxes;
        readBoxes(data, inside.payload, inside.end, &boxes);
        bool found = false;
        for (const Box &b : boxes)
            if (b.type == type) {
                inside = b;
                found = true;
                break;
            }
        if (!found) return {};
    }
    return inside;
}

std::string payloadOf(const std::string &data, const Box &box) {
    return box.found() ? data.substr(box.payload, box.end - box.payload) : std::string();
}

} // namespace mp4
