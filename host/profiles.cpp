#include "host/profiles.h"

namespace host {

const Profile *profileOf(unsigned objectType) {
    for (const Profile &p : kProfiles)
        if (p.objectType == objectType) return &p;
    return nullptr;
}

std::string mpeg2Refusal(unsigned objectType) {
    // Long-term prediction and both high-efficiency kinds are MPEG-4 tools.
    const char *name = objectType == NUBOENC_LTP         ? "LTP"
                       : objectType == NUBOENC_HE_AAC    ? "HE"
                       : objectType == NUBOENC_HE_AAC_V2 ? "HE v2"
                                                         : nullptr;
    return name ? std::string("the ") + name + " profile exists only in MPEG-4" : std::string();
}

} // namespace host
