// The channel layout a stream announces: the standard channel configuration
// that describes the elements actually sent, or a program configuration
// element for layouts that no standard configuration describes.
#pragma once

#include "nuboenc.h"

struct ChannelLayout {
    int channelConfiguration; // 1..7, or 0 when a program_config_element is needed
    int frontCount, sideCount, backCount, lfeCount;
    // Per element of each position: is_cpe and the element instance tag.
    int frontIsPair[15], frontTag[15];
    int sideIsPair[15], sideTag[15];
    int backIsPair[15], backTag[15];
    int lfeTag[3];
};

// Fills layout from the instance's channel count and LFE setting.
void describeChannelLayout(const EncoderInstance *inst, ChannelLayout *layout);
// Bits of a program_config_element for the layout (element id excluded);
// written when write is nonzero. Byte alignment is taken from the stream.
int writeProgramConfig(const EncoderInstance *inst, const ChannelLayout *layout, BitStream *stream,
                       int write);
// Length in bytes of the AudioSpecificConfig of the instance.
int audioSpecificConfigBytes(const EncoderInstance *inst, const ChannelLayout *layout);
void writeAudioSpecificConfig(const EncoderInstance *inst, const ChannelLayout *layout,
                              BitStream *stream);
// The configuration of a high-efficiency stream, signalled explicitly: the
// replication object type with the output rate, then the core (Low
// Complexity at the core's rate, the instance `core`).
int heAudioSpecificConfigBytes(const EncoderInstance *core, const ChannelLayout *layout);
void writeHeAudioSpecificConfig(const EncoderInstance *core, int outputRateIndex,
                                const ChannelLayout *layout, BitStream *stream);
