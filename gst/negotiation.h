// What the element offers and chooses in caps negotiation: the raw audio a
// profile takes, and the stream format and profile downstream asks for.
#pragma once

#include <gst/gst.h>

namespace nuboenc_gst {

// The name of a profile in the profile field of AAC caps ("lc", "main",
// "ltp", "he-aac-v1", "he-aac-v2"); null for an object type without one.
const char *capsProfileName(unsigned objectType);
// The object type of a caps profile name; 0 for a name the element does not
// code ("ssr", "ld").
unsigned objectTypeOfCapsProfile(const char *name);

// The sink template's caps narrowed to what a profile takes: HE 22.05 to
// 48 kHz with 1 to 8 channels, HE v2 the same rates in stereo, the others
// every AAC rate with 1 to 8 channels.
GstCaps *sinkCapsOf(const GstCaps *templateCaps, unsigned objectType);

// What the output is to be.
struct OutputChoice {
    bool adts = false;
    bool loas = false;
    unsigned objectType = 0; // 0: downstream asks for a profile the element does not code
};

// Chooses the stream format (raw unless downstream takes only ADTS, or only
// LOAS) and the profile: `profile` when the property was set (> 0), else the
// one downstream's caps ask for (Low Complexity when it takes that, or any).
OutputChoice chooseOutput(GstPad *srcPad, int profile);

} // namespace nuboenc_gst
