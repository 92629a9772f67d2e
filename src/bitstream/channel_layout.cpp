/*
 * Turns an instance's channel elements into the layout a decoder is told about, and writes that
 * layout into the stream configurations. describeChannelLayout has to run first, because the size
 * functions and writers here take the finished ChannelLayout and branch on its
 * channelConfiguration: 0 adds a program configuration, any other value stands alone. The size
 * functions run writeProgramConfig with write 0 on a scratch BitStream set to the bit position
 * where the element will start, as its padding depends on that position. The lead fields are
 * therefore counted and written in separate places that must agree.
 */
#include "bitstream/channel_layout.h"

#include <cstring>

#include "core/bit_stream.h"
#include "core/encoder_instance.h"

namespace {

// Element kinds in stream order for channel configurations 1..7.
enum Kind { SCE = 0, CPE = 1, LFE = 3 };
// The row index is the channel configuration, so row 0 is a placeholder. Each row ends in -1,
// which equals no Kind; the longest has five elements, hence six columns.
const int kStandardLayouts[8][6] = {
    {-1},
    {SCE, -1},
    {CPE, -1},
    {SCE, CPE, -1},
    {SCE, CPE, SCE, -1},
    {SCE, CPE, CPE, -1},
    {SCE, CPE, CPE, LFE, -1},
    {SCE, CPE, CPE, CPE, LFE, -1},
};

} // namespace

void describeChannelLayout(const EncoderInstance *inst, ChannelLayout *layout) {
    // The counts must start at zero, since the sorting below appends at them.
    std::memset(layout, 0, sizeof *layout);
    // Only the channels in use are cleared: the records are large, and the
    // layout is described for every frame.
    const int n = static_cast<int>(inst->channelCount);
    ChannelElement elements[kMaxChannels];
    // Entries from n on stay uninitialised and must not be read.
    std::memset(elements, 0, sizeof(ChannelElement) * (n < kMaxChannels ? n : kMaxChannels));
    assignChannelElements(elements, n, static_cast<int>(inst->config.useLfe), inst->elementFlags);

    int kinds[kMaxChannels], tags[kMaxChannels], count = 0;
    for (int i = 0; i < n; i++) {
        const ChannelElement &e = elements[i];
        // A pair takes two channels but is one element, so only its leading channel is recorded.
        // SCE, CPE, CPE, LFE on six channels gives count 4.
        if (e.cpe && !e.leading) continue;
        kinds[count] = e.cpe ? CPE : (e.lfe ? LFE : SCE);
        tags[count] = e.tag & 15;
        count++;
    }

    layout->channelConfiguration = 0;
    for (int config = 1; config <= 7; config++) {
        int k = 0;
        while (k < count && kStandardLayouts[config][k] == kinds[k]) k++;
        // Both lists must end together. Kinds SCE, CPE fail configuration 1 at k = 1, where the
        // row has already ended, and match configuration 3 with k = 2. With no elements nothing
        // matches and the configuration stays 0.
        if (k == count && kStandardLayouts[config][k] == -1) {
            layout->channelConfiguration = config;
            break;
        }
    }

    // Program configuration: the centre and the first pair in front, the
    // second pair at the sides, everything else at the back, LFE apart. A
    // position holds at most 15 elements; the rest move to the next one.
    int *pairs[3] = {layout->frontIsPair, layout->sideIsPair, layout->backIsPair};
    int *tagLists[3] = {layout->frontTag, layout->sideTag, layout->backTag};
    int *sizes[3] = {&layout->frontCount, &layout->sideCount, &layout->backCount};
    int pairsSeen = 0;
    for (int k = 0; k < count; k++) {
        if (kinds[k] == LFE) {
            // The count field has two bits and lfeTag three entries, so a fourth LFE is left out
            // of the layout.
            if (layout->lfeCount < 3) layout->lfeTag[layout->lfeCount++] = tags[k];
            continue;
        }
        const int isPair = kinds[k] == CPE;
        // Positions are 0 front, 1 side, 2 back. A single element counts as the centre only at k =
        // 0, so SCE, SCE puts the first in front and the second at the back.
        int position = 2;
        if ((k == 0 && !isPair) || (isPair && pairsSeen == 0))
            position = 0;
        else if (isPair && pairsSeen == 1)
            position = 1;
        if (isPair) pairsSeen++;
        // Adding 2 modulo 3 steps from back to side to front and round to back again, so three
        // tries visit every position. The limit of 15 is what both the arrays and the four-bit
        // counts can hold.
        for (int tries = 0; tries < 3 && *sizes[position] >= 15; tries++)
            position = (position + 2) % 3;
        if (*sizes[position] >= 15) continue;
        pairs[position][*sizes[position]] = isPair;
        tagLists[position][*sizes[position]] = tags[k];
        (*sizes[position])++;
    }
}

int writeProgramConfig(const EncoderInstance *inst, const ChannelLayout *layout, BitStream *stream,
                       int write) {
    int bits = 0;
    bits += countedField(stream, 0, 4, write); // element_instance_tag
    // Two bits hold the object type less one: type 2 is sent as 1.
    bits += countedField(stream, (inst->config.objectType - 1) & 3, 2, write); // object_type
    bits += countedField(stream, inst->sampleRateIndex, 4, write); // sampling_frequency_index
    bits += countedField(stream, layout->frontCount, 4, write);
    bits += countedField(stream, layout->sideCount, 4, write);
    bits += countedField(stream, layout->backCount, 4, write);
    bits += countedField(stream, layout->lfeCount, 2, write);
    bits += countedField(stream, 0, 3, write); // num_assoc_data_elements
    bits += countedField(stream, 0, 4, write); // num_valid_cc_elements
    bits += countedField(stream, 0, 1, write); // mono_mixdown_present
    bits += countedField(stream, 0, 1, write); // stereo_mixdown_present
    bits += countedField(stream, 0, 1, write); // matrix_mixdown_idx_present
    const int *groups[3][2] = {{layout->frontIsPair, layout->frontTag},
                               {layout->sideIsPair, layout->sideTag},
                               {layout->backIsPair, layout->backTag}};
    const int counts[3] = {layout->frontCount, layout->sideCount, layout->backCount};
    // The groups must follow the order of the counts sent above, because a decoder splits this
    // list by those counts alone.
    for (int g = 0; g < 3; g++)
        for (int k = 0; k < counts[g]; k++) {
            bits += countedField(stream, groups[g][0][k], 1, write);
            bits += countedField(stream, groups[g][1][k], 4, write);
        }
    for (int k = 0; k < layout->lfeCount; k++)
        bits += countedField(stream, layout->lfeTag[k], 4, write);
    // byte_alignment() relative to the start of the writer, then an empty comment.
    const int position = stream->bitsWritten + (write ? 0 : bits);
    // The outer modulo turns 8 into 0 at a boundary: position 56 needs no padding, position 65
    // needs 7 bits.
    const int pad = (8 - position % 8) % 8;
    bits += countedField(stream, 0, pad, write);
    bits += countedField(stream, 0, 8, write); // comment_field_bytes
    return bits;
}

int audioSpecificConfigBytes(const EncoderInstance *inst, const ChannelLayout *layout) {
    if (layout->channelConfiguration != 0) return 2;
    // The program configuration starts after 5 + 4 + 4 + 3 = 16 bits. Two single elements take 30
    // + 2 * 5 = 40 bits, reach position 56 without padding, and end with the 8-bit comment count:
    // 48 bits, so 8 bytes in all.
    BitStream counter = {nullptr, 16, 0, 16};
    return 2 + (writeProgramConfig(inst, layout, &counter, 0) + 7) / 8;
}

void writeAudioSpecificConfig(const EncoderInstance *inst, const ChannelLayout *layout,
                              BitStream *stream) {
    writeBitField(stream, inst->config.objectType, 5);
    writeBitField(stream, inst->sampleRateIndex, 4);
    writeBitField(stream, layout->channelConfiguration, 4);
    // frameLengthFlag, dependsOnCoreCoder, extensionFlag
    writeBitField(stream, 0, 3);
    // The size counted beforehand holds only if the configuration began on a byte boundary of the
    // stream.
    if (layout->channelConfiguration == 0) writeProgramConfig(inst, layout, stream, 1);
}

namespace {

// Bits of the high-efficiency configuration before the core's own fields:
// object type 5, the core's rate index, the channel configuration, the
// output rate index and the core's object type.
constexpr int kHeConfigLeadBits = 5 + 4 + 4 + 4 + 5;
constexpr int kCoreFlagBits = 3;
constexpr uint32_t kReplicationObjectType = 5;
constexpr uint32_t kCoreObjectType = NUBOENC_LOW;

} // namespace

int heAudioSpecificConfigBytes(const EncoderInstance *core, const ChannelLayout *layout) {
    int bits = kHeConfigLeadBits + kCoreFlagBits;
    if (layout->channelConfiguration == 0) {
        // Here the element starts at bit 25, not 16, so its padding differs: two single elements
        // reach bit 65, take 7 bits of padding and 8 more, and end at 80 bits, or 10 bytes.
        BitStream counter = {nullptr, bits, 0, bits};
        bits += writeProgramConfig(core, layout, &counter, 0);
    }
    return (bits + 7) / 8;
}

void writeHeAudioSpecificConfig(const EncoderInstance *core, int outputRateIndex,
                                const ChannelLayout *layout, BitStream *stream) {
    writeBitField(stream, kReplicationObjectType, 5);
    writeBitField(stream, core->sampleRateIndex, 4);
    writeBitField(stream, layout->channelConfiguration, 4);
    writeBitField(stream, outputRateIndex, 4);
    writeBitField(stream, kCoreObjectType, 5);
    // frameLengthFlag, dependsOnCoreCoder, extensionFlag
    writeBitField(stream, 0, kCoreFlagBits);
    if (layout->channelConfiguration == 0) writeProgramConfig(core, layout, stream, 1);
}
