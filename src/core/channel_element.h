// How each coded channel is carried in a raw data block: single channel
// element, channel pair element or LFE element.
#pragma once

#include "core/constants.h"
#include "nuboenc.h"

// Distinct element instance tags per element kind (a 4-bit field).
constexpr int kMaxElementTags = 16;
// Channels that fit one stream with distinct tags: a single channel element,
// 16 pairs, 15 more single channel elements.
constexpr int kMaxCodedChannels = 1 + 2 * kMaxElementTags + (kMaxElementTags - 1);

struct ChannelElement {
    int tag;                    // element instance tag (4 bits in the stream)
    int present;                // nonzero for every channel below the channel count
    int leading;                // 1 for the first channel of a pair
    int partner;                // the other channel of the pair
    int commonWindow;           // the pair shares one ics_info (leading channel)
    int cpe;                    // 1 for both channels of a channel pair element
    int lfe;                    // 1 for the channel of an LFE element
    int msMaskPresent;          // ms_mask_present: 0 none, 1 per-band flags
    int msUsed[kMaxCodedBands]; // per-band mid/side flags, group * maxSfb + band
};

// GetChannelInfo with the host's element layout flags
// (NUBOENC_ELEMENTS_*); flags 0 give GetChannelInfo's assignment.
void assignChannelElements(ChannelElement *elements, int channelCount, int useLfe,
                           uint32_t layoutFlags);
