// The decoder configuration (AudioSpecificConfig) an instance gives a
// container, fetched through the public interface and read back field by
// field from the syntax, independently of the encoder's writer.
#pragma once

#include <cstdint>
#include <vector>

#include "nuboenc.h"

namespace ascread {

// nuboEncGetDecoderSpecificInfo's bytes, copied and the buffer freed;
// empty unless it returns 0, which *result (when given) receives.
std::vector<uint8_t> fetch(nuboEncHandle h, int *result = nullptr);

struct Fields {
    bool read = false; // the configuration holds every field below
    int objectType = -1;
    int rateIndex = -1;
    int channelConfiguration = -1; // 0: a program configuration follows
    // Explicit high-efficiency signalling (object types 5 and 29): the output
    // rate's index and the object type of the core; -1 for the others.
    int extensionRateIndex = -1;
    int coreObjectType = -1;
    // The three flags the core's configuration starts with (frame length,
    // core coder dependence, extension).
    int coreFlags = -1;
};

Fields readFields(const std::vector<uint8_t> &config);

} // namespace ascread
