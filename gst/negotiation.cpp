/*
 * Works out what the element accepts and emits: the raw audio caps for an object type, and the
 * stream format and object type that downstream's allowed caps lead to. One table pairs object
 * types with caps profile names and is searched in both directions. A failed search gives null or
 * 0, and chooseOutput passes that 0 on, so its caller has to check the object type before coding
 * with it. Nothing is kept between calls.
 */
#include "negotiation.h"

#include <cstring>

#include "host/profiles.h"
#include "nuboenc.h"

namespace nuboenc_gst {

namespace {

struct CapsProfile {
    unsigned objectType;
    const char *name;
};

// As GStreamer's AAC elements name them.
constexpr CapsProfile kCapsProfiles[] = {
    {NUBOENC_LOW, "lc"},           {NUBOENC_MAIN, "main"},           {NUBOENC_LTP, "ltp"},
    {NUBOENC_HE_AAC, "he-aac-v1"}, {NUBOENC_HE_AAC_V2, "he-aac-v2"},
};

// The element takes at most eight channels: GStreamer's positions of those
// are what the layout planning maps.
constexpr int kMostChannels = 8;

} // namespace

const char *capsProfileName(unsigned objectType) {
    for (const CapsProfile &p : kCapsProfiles)
        if (p.objectType == objectType) return p.name;
    return nullptr;
}

unsigned objectTypeOfCapsProfile(const char *name) {
    for (const CapsProfile &p : kCapsProfiles)
        if (name && std::strcmp(p.name, name) == 0) return p.objectType;
    return 0;
}

// The template is copied, not changed, and the caller owns the caps returned. Each structure of
// the copy gets the same rates and channels in place of its own.
GstCaps *sinkCapsOf(const GstCaps *templateCaps, unsigned objectType) {
    const host::ProfileInput input = host::profileInput(objectType);
    GValue rates = G_VALUE_INIT, rate = G_VALUE_INIT;
    g_value_init(&rates, GST_TYPE_LIST);
    g_value_init(&rate, G_TYPE_INT);
    for (int i = 0; i < input.rateCount; ++i) {
        g_value_set_int(&rate, static_cast<gint>(input.rates[i]));
        gst_value_list_append_value(&rates, &rate);
    }
    const int highest =
        input.highestChannels < kMostChannels ? input.highestChannels : kMostChannels;
    GstCaps *caps = gst_caps_copy(templateCaps);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure *s = gst_caps_get_structure(caps, i);
        gst_structure_set_value(s, "rate", &rates);
        // An integer range needs a minimum below its maximum, so a profile with a single channel
        // count gets a plain integer.
        if (input.lowestChannels == highest)
            gst_structure_set(s, "channels", G_TYPE_INT, highest, nullptr);
        else
            gst_structure_set(s, "channels", GST_TYPE_INT_RANGE, input.lowestChannels, highest,
                              nullptr);
    }
    g_value_unset(&rate);
    g_value_unset(&rates);
    return caps;
}

OutputChoice chooseOutput(GstPad *srcPad, int profile) {
    OutputChoice choice;
    choice.objectType = profile > 0 ? static_cast<unsigned>(profile) : NUBOENC_LOW;
    GstCaps *allowed = gst_pad_get_allowed_caps(srcPad);
    // An unlinked pad has no allowed caps: the output stays raw, with the profile chosen above.
    if (!allowed) return choice;
    if (!gst_caps_is_empty(allowed) && !gst_caps_is_any(allowed)) {
        // Only the first structure, the most preferred, is looked at, and a copy of it is fixated
        // because the caps may be shared.
        GstStructure *s = gst_structure_copy(gst_caps_get_structure(allowed, 0));
        // Fixating cuts a list to its first entry. Without the field both flags stay false, which
        // means raw.
        gst_structure_fixate_field(s, "stream-format");
        const gchar *format = gst_structure_get_string(s, "stream-format");
        choice.adts = format && std::strcmp(format, "adts") == 0;
        choice.loas = format && std::strcmp(format, "loas") == 0;
        if (profile <= 0 && gst_structure_has_field(s, "profile")) {
            // A list that holds "lc" yields it, any other list its first name: { main, ltp } gives
            // "main".
            gst_structure_fixate_field_string(s, "profile", capsProfileName(NUBOENC_LOW));
            choice.objectType = objectTypeOfCapsProfile(gst_structure_get_string(s, "profile"));
        }
        // `format` points into this structure, so it is freed only after the comparisons.
        gst_structure_free(s);
    }
    gst_caps_unref(allowed);
    return choice;
}

} // namespace nuboenc_gst
