#include "host/profiles.h"

#include "host/sample_rates.h"

namespace host {

const Profile *profileOf(unsigned objectType) {
    for (const Profile &p : kProfiles)
        if (p.objectType == objectType) return &p;
    return nullptr;
}

ProfileInput profileInput(unsigned objectType) {
    // nuboEncOpen's channel limit: AAC's 4-bit element tags tell no more
    // channel elements apart.
    constexpr int kMostChannels = 48;
    if (objectType == NUBOENC_HE_AAC_V2)
        return {kHighEfficiencySampleRates, kHighEfficiencyRateCount, 2, 2};
    if (objectType == NUBOENC_HE_AAC)
        return {kHighEfficiencySampleRates, kHighEfficiencyRateCount, 1, 8};
    return {kStandardRates, kStandardRateCount, 1, kMostChannels};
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
