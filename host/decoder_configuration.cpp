#include "host/decoder_configuration.h"

#include <stdexcept>

#include "host/frame_timing.h"
#include "host/sample_rates.h"
#include "nuboenc.h"

namespace host {

namespace {

class BitPacker {
public:
    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (count_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u) bytes_.back() |= static_cast<uint8_t>(0x80u >> (count_ % 8));
            ++count_;
        }
    }
    void alignToByte() {
        while (count_ % 8) put(0, 1);
    }
    std::vector<uint8_t> take() { return std::move(bytes_); }

private:
    std::vector<uint8_t> bytes_;
    int count_ = 0;
};

// program_config_element() of the plan, from the element instance tag to
// the (empty) comment; the byte alignment counts from the packer's start.
void putProgramConfig(BitPacker &bits, unsigned objectType, int index, const ElementPlan &plan) {
    bits.put(0, 4);              // element_instance_tag
    bits.put(objectType - 1, 2); // object_type (profile)
    bits.put(static_cast<uint32_t>(index), 4);
    bits.put(static_cast<uint32_t>(plan.front.size()), 4);
    bits.put(static_cast<uint32_t>(plan.side.size()), 4);
    bits.put(static_cast<uint32_t>(plan.back.size()), 4);
    bits.put(static_cast<uint32_t>(plan.lfeTags.size()), 2);
    bits.put(0, 3); // assoc data elements
    bits.put(0, 4); // valid cc elements
    bits.put(0, 1); // mono mixdown
    bits.put(0, 1); // stereo mixdown
    bits.put(0, 1); // matrix mixdown
    for (const auto *list : {&plan.front, &plan.side, &plan.back})
        for (const ElementPlan::PceElement &e : *list) {
            bits.put(e.isPair ? 1 : 0, 1);
            bits.put(static_cast<uint32_t>(e.tag), 4);
        }
    for (int tag : plan.lfeTags) bits.put(static_cast<uint32_t>(tag), 4);
    bits.alignToByte();
    bits.put(0, 8); // comment_field_bytes
}

} // namespace

int samplingFrequencyIndex(uint32_t rate) {
    for (int i = 0; i < kStandardRateCount; ++i)
        if (kStandardRates[i] == rate) return i;
    throw std::runtime_error("no AAC sampling-frequency index for " + std::to_string(rate) + " Hz");
}

namespace {

// GASpecificConfig: 1024-sample frames, no core coder, no extension, then
// the program config element when the channel configuration is 0 (of the
// object type and rate index the stream's Low Complexity, Main or LTP
// elements are coded in).
void putGaSpecificConfig(BitPacker &bits, unsigned objectType, int index, const ElementPlan &plan) {
    bits.put(0, 1);
    bits.put(0, 1);
    bits.put(0, 1);
    // program_config_element(); its byte alignment counts from the start of
    // the AudioSpecificConfig, which is where the packer starts.
    if (plan.channelConfiguration == 0) putProgramConfig(bits, objectType, index, plan);
}

} // namespace

std::vector<uint8_t> buildAudioSpecificConfig(unsigned objectType, uint32_t rate,
                                              const ElementPlan &plan) {
    const int index = samplingFrequencyIndex(rate);
    BitPacker bits;
    if (objectType == NUBOENC_HE_AAC) {
        // Signalled explicitly, as the library does: the replication's
        // object type with the core's rate index (half the input rate), the
        // channel configuration and the output rate's index, then the Low
        // Complexity core.
        const int coreIndex = samplingFrequencyIndex(rate / 2);
        bits.put(objectType, 5);
        bits.put(static_cast<uint32_t>(coreIndex), 4);
        bits.put(static_cast<uint32_t>(plan.channelConfiguration), 4);
        bits.put(static_cast<uint32_t>(index), 4);
        bits.put(NUBOENC_LOW, 5);
        putGaSpecificConfig(bits, NUBOENC_LOW, coreIndex, plan);
        return bits.take();
    }
    bits.put(objectType, 5);
    bits.put(static_cast<uint32_t>(index), 4);
    bits.put(static_cast<uint32_t>(plan.channelConfiguration), 4);
    putGaSpecificConfig(bits, objectType, index, plan);
    return bits.take();
}

std::vector<uint8_t> containerConfiguration(unsigned objectType, uint32_t rate,
                                            const ElementPlan &plan,
                                            const std::vector<uint8_t> &library) {
    // A layout without a standard channel configuration needs the program
    // config element built for its plan, high efficiency too: the library's
    // own places a second pair at the sides, which is right only for some.
    if (plan.channelConfiguration != 0 && !library.empty()) return library;
    return buildAudioSpecificConfig(objectType, rate, plan);
}

std::vector<uint8_t> buildAdtsProgramConfig(unsigned objectType, uint32_t rate,
                                            const ElementPlan &plan) {
    BitPacker bits;
    bits.put(5, 3); // ID_PCE
    // The frame's 7-byte header keeps the alignment of the packer's start.
    putProgramConfig(bits, objectType, samplingFrequencyIndex(rate), plan);
    return bits.take();
}

} // namespace host
