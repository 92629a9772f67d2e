// Assignment of coded channels to syntactic elements: with two channels one
// pair; otherwise a single channel element first, then pairs, and a leftover
// last channel as an LFE element or a second single channel element. A host
// may leave out the centre element (the pairs start at channel 0) and ask
// for the last channel as the LFE whatever the count
// (nuboEncSetChannelElements), for layouts such as quad, 2.1 and 6.1.
//
// Element instance tags have four bits, and a decoder tells elements of one
// kind apart by their tag, so at most 16 pairs fit in a stream. Channels that
// remain after the sixteenth pair become single channel elements with tags
// 1, 2, ...; the last channel of an even count stays the LFE element.
#include "core/channel_element.h"

namespace {

void makeSingle(ChannelElement &e, int tag, int lfe) {
    e.tag = tag;
    e.present = 1;
    e.cpe = 0;
    e.lfe = lfe;
}

void makePair(ChannelElement *e, int first, int tag) {
    ChannelElement &l = e[first];
    ChannelElement &r = e[first + 1];
    l.tag = tag;
    l.present = 1;
    l.leading = 1;
    l.partner = first + 1;
    l.commonWindow = 0;
    l.cpe = 1;
    l.lfe = 0;
    r.present = 1;
    r.leading = 0;
    r.partner = first;
    r.commonWindow = 0;
    r.cpe = 1;
    r.lfe = 0;
}

} // namespace

void assignChannelElements(ChannelElement *elements, int channelCount, int useLfe,
                           uint32_t layoutFlags) {
    if (channelCount <= 0) return;
    if (channelCount == 2 && layoutFlags == 0) {
        makePair(elements, 0, 0);
        return;
    }
    const bool centre = !(layoutFlags & NUBOENC_ELEMENTS_NO_CENTRE);
    const bool lfe = useLfe && ((layoutFlags & NUBOENC_ELEMENTS_LFE_LAST)
                                    ? channelCount >= 2
                                    : channelCount % 2 == 0 && channelCount >= 4);
    // The channels before the LFE: a centre, pairs, leftover singles.
    const int body = channelCount - (lfe ? 1 : 0);
    int channel = 0;
    int singleTag = 0;
    if (centre) makeSingle(elements[channel++], singleTag++, 0);
    int pairTag = 0;
    while (body - channel >= 2 && pairTag < kMaxElementTags) {
        makePair(elements, channel, pairTag++);
        channel += 2;
    }
    for (; channel < body; channel++) makeSingle(elements[channel], singleTag++, 0);
    if (lfe) makeSingle(elements[channelCount - 1], 0, 1);
}

extern "C" int GetChannelInfo(ChannelElement *elements, int channelCount, int useLfe) {
    assignChannelElements(elements, channelCount, useLfe, 0);
    return 0;
}
