// The AudioSpecificConfig that an MP4 file stores for its AAC track.
#pragma once

#include <cstdint>
#include <vector>

#include "host/channel_layout.h"

namespace host {

// Sampling-frequency index of a standard rate (0 for 96000 ... 11 for 8000).
int samplingFrequencyIndex(uint32_t rate);

// Builds the AudioSpecificConfig for an AAC object type (1 Main, 2 LC, 4
// LTP, 5 HE), a standard sampling rate and an element plan: the channel
// configuration of the plan, or 0 followed by a program config element
// describing the elements when the plan has no standard configuration.
// High efficiency is signalled explicitly, with the bits the library writes
// (object type 5, the core's rate index, the channel configuration, the
// output rate's index, then the Low Complexity core at half the rate), but
// its program config element places the speakers of the plan: the
// library's, which knows only the element order, puts a second pair at the
// sides whatever it carries.
std::vector<uint8_t> buildAudioSpecificConfig(unsigned objectType, uint32_t rate,
                                              const ElementPlan &plan);

// The AudioSpecificConfig that describes a coded stream in a container (MP4,
// LATM, the element's codec_data): `library`, the library's own
// (Encoder::decoderSpecificInfo), where it has one and the plan has a
// standard channel configuration; else the one built for the plan, with its
// program config element (with the replication's signalling for high
// efficiency; and for MPEG-2 streams, whose raw data blocks MPEG-4 describes
// as they are).
std::vector<uint8_t> containerConfiguration(unsigned objectType, uint32_t rate,
                                            const ElementPlan &plan,
                                            const std::vector<uint8_t> &library);

// The program config element, with its element id, that opens every ADTS
// frame of a plan without a standard channel configuration; it ends on a
// byte boundary, so the raw data block's bytes follow it unchanged.
std::vector<uint8_t> buildAdtsProgramConfig(unsigned objectType, uint32_t rate,
                                            const ElementPlan &plan);

} // namespace host
