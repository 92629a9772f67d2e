// The profiles (AAC object types) and coding engines a host offers, by the
// names both hosts give them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "nuboenc.h"

namespace host {

struct Profile {
    unsigned objectType; // NUBOENC_LOW ...
    const char *nick;    // what a user types: "lc", "hev2"
    const char *name;    // what a list of choices shows: "Low Complexity"
    const char *label;   // the short form of descriptions: "LC", "HE-AAC v2"
};

// Every profile the library codes, Low Complexity (the one every decoder
// plays) first.
inline constexpr Profile kProfiles[] = {
    {NUBOENC_LOW, "lc", "Low Complexity", "LC"},
    {NUBOENC_MAIN, "main", "Main", "Main"},
    {NUBOENC_LTP, "ltp", "Long Term Prediction", "LTP"},
    {NUBOENC_HE_AAC, "he", "High Efficiency (spectral band replication)", "HE-AAC"},
    {NUBOENC_HE_AAC_V2, "hev2", "High Efficiency v2 (replication and parametric stereo)",
     "HE-AAC v2"},
};
inline constexpr size_t kProfileCount = sizeof kProfiles / sizeof kProfiles[0];

// The profile of an object type; null for one the library does not code.
const Profile *profileOf(unsigned objectType);

// The input the library takes for a profile: its sampling rates
// (descending) and channel counts. Main, LC and LTP: the twelve AAC rates
// (an instance codes others with the band layout of the nearest) and 1 to
// 48 channels; HE: 22.05 to 48 kHz, 1 to 8 channels; HE v2: the same rates,
// two channels.
struct ProfileInput {
    const uint32_t *rates;
    int rateCount;
    int lowestChannels, highestChannels;
};
ProfileInput profileInput(unsigned objectType);

// EncoderConfig.psyModelIndex of the two coding engines.
enum Engine : unsigned { kEngineClassic = 0, kEnginePerceptual = 1 };

// The quality factor of a stream coded at a rate, and the default one of a
// variable rate.
constexpr uint32_t kDefaultQuality = 100;

// Why an object type cannot be coded in MPEG-2 ("the LTP profile exists only
// in MPEG-4"), or empty when it can.
std::string mpeg2Refusal(unsigned objectType);

} // namespace host
