// Assignment of coded channels to syntactic elements: with two channels one
// pair; otherwise a single channel element first, then pairs, and a leftover
// last channel as an LFE element or a second single channel element.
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

extern "C" int GetChannelInfo(ChannelElement *elements, int channelCount, int useLfe) {
    if (channelCount == 2) {
        makePair(elements, 0, 0);
        return 0;
    }
    if (channelCount <= 0) return 0;
    makeSingle(elements[0], 0, 0);
    int channel = 1;
    int pairTag = 0;
    while (channelCount - channel >= 2 && pairTag < kMaxElementTags) {
        makePair(elements, channel, pairTag++);
        channel += 2;
    }
    int singleTag = 1;
    for (; channel < channelCount; channel++) {
        const bool last = channel == channelCount - 1;
        if (last && useLfe && channelCount % 2 == 0)
            makeSingle(elements[channel], 0, 1);
        else
            makeSingle(elements[channel], singleTag++, 0);
    }
    return 0;
}
