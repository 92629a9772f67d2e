#include "host/adts_framing.h"

#include <cstring>

#include "host/decoder_configuration.h"

namespace host {

AdtsFraming adtsFraming(unsigned objectType, uint32_t rate, const ElementPlan &plan) {
    AdtsFraming framing;
    framing.profile = static_cast<int>(objectType) - 1;
    framing.samplingFrequencyIndex = samplingFrequencyIndex(rate);
    framing.leading = buildAdtsProgramConfig(objectType, rate, plan);
    return framing;
}

bool writeAdtsPrefix(const AdtsFraming &framing, size_t blockBytes, uint8_t *frame) {
    const size_t length = framing.prefixBytes() + blockBytes;
    if (length > kAdtsLongestFrame) return false;
    const auto frameLength = static_cast<uint32_t>(length);
    constexpr uint32_t kVariableRate = 0x7FF;
    frame[0] = 0xFF;
    // syncword, ID, layer 0, protection absent
    frame[1] = static_cast<uint8_t>(0xF0 | (framing.mpeg2 ? 0x08 : 0) | 0x01);
    // profile, sampling frequency index, private bit, channel configuration 0
    frame[2] = static_cast<uint8_t>(((framing.profile & 3) << 6) |
                                    ((framing.samplingFrequencyIndex & 15) << 2));
    // the rest of the channel configuration (0), four zero flags, frame length
    frame[3] = static_cast<uint8_t>((frameLength >> 11) & 3);
    frame[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
    frame[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | (kVariableRate >> 6));
    // buffer fullness, one raw data block
    frame[6] = static_cast<uint8_t>((kVariableRate & 0x3F) << 2);
    if (!framing.leading.empty())
        std::memcpy(frame + kAdtsHeaderBytes, framing.leading.data(), framing.leading.size());
    return true;
}

} // namespace host
