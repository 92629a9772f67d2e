/*
 * Fetches an instance's decoder configuration and splits its leading bits into fields, the two
 * functions sharing no state.
 */
#include "support/decoder_config.h"

#include <cstdlib>

#include "support/bit_reader.h"

namespace ascread {

std::vector<uint8_t> fetch(nuboEncHandle h, int *result) {
    unsigned char *buffer = nullptr;
    uint32_t length = 0;
    const int got = nuboEncGetDecoderSpecificInfo(h, &buffer, &length);
    if (result) *result = got;
    std::vector<uint8_t> bytes;
    if (got == 0) {
        bytes.assign(buffer, buffer + length);
        std::free(buffer);
    }
    return bytes;
}

// The bytes 12 10 (hexadecimal) split into 5, 4, 4 and 3 bits: type 2, rate index 4, channels 2,
// flags 0.
Fields readFields(const std::vector<uint8_t> &config) {
    Fields f;
    BitReader r(config.data(), config.size());
    f.objectType = static_cast<int>(r.read(5));
    f.rateIndex = static_cast<int>(r.read(4));
    f.channelConfiguration = static_cast<int>(r.read(4));
    if (f.objectType == NUBOENC_HE_AAC || f.objectType == NUBOENC_HE_AAC_V2) {
        f.extensionRateIndex = static_cast<int>(r.read(4));
        f.coreObjectType = static_cast<int>(r.read(5));
    }
    f.coreFlags = static_cast<int>(r.read(3));
    // One check after the last read covers the earlier ones too.
    f.read = !r.overrun();
    return f;
}

} // namespace ascread
