#include "ps/ps_config.h"

#include "nuboenc.h"

namespace {

constexpr uint32_t kPsObjectType = 29;
constexpr uint32_t kCoreObjectType = NUBOENC_LOW;
constexpr uint32_t kMonoConfiguration = 1;
// Object type, core rate index, channel configuration, output rate index,
// core object type, then frameLengthFlag, dependsOnCoreCoder, extensionFlag.
constexpr int kConfigBits = 5 + 4 + 4 + 4 + 5 + 3;

} // namespace

int psAudioSpecificConfigBytes() {
    return (kConfigBits + 7) / 8;
}

void writePsAudioSpecificConfig(int coreRateIndex, int outputRateIndex, BitStream *stream) {
    writeBitField(stream, kPsObjectType, 5);
    writeBitField(stream, static_cast<uint32_t>(coreRateIndex), 4);
    writeBitField(stream, kMonoConfiguration, 4);
    writeBitField(stream, static_cast<uint32_t>(outputRateIndex), 4);
    writeBitField(stream, kCoreObjectType, 5);
    writeBitField(stream, 0, 3);
}
