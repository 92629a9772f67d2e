// Caps negotiation of the element: the raw audio it offers upstream is what
// its profile takes, so that audioresample and audioconvert adapt to it,
// and without a profile property it codes the profile downstream asks for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_harness.h"
#include "nuboenc.h"
#include "support/bit_reader.h"

namespace {

// A gst-launch-1.0 pipeline run to its end in the test's process.
class Pipeline {
public:
    explicit Pipeline(const std::string &description) {
        gsttest::loadPlugin();
        GError *error = nullptr;
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        EXPECT_NE(pipeline_, nullptr) << (error ? error->message : "");
        g_clear_error(&error);
    }
    ~Pipeline() {
        if (caps_) gst_caps_unref(caps_);
        if (!pipeline_) return;
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(pipeline_);
    }
    Pipeline(const Pipeline &) = delete;
    Pipeline &operator=(const Pipeline &) = delete;

    // Plays to the end of the stream; false, with the error's text in
    // error(), when an element fails.
    bool run() {
        if (!pipeline_) return false;
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        GstBus *bus = gst_element_get_bus(pipeline_);
        GstMessage *message = gst_bus_timed_pop_filtered(
            bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
        gst_object_unref(bus);
        bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
        if (message && !ok) {
            GError *e = nullptr;
            gchar *debug = nullptr;
            gst_message_parse_error(message, &e, &debug);
            error_ = std::string(e ? e->message : "") + " (" + (debug ? debug : "") + ")";
            g_clear_error(&e);
            g_free(debug);
        }
        if (message) gst_message_unref(message);
        return ok;
    }
    const std::string &error() const { return error_; }

    // The first structure of the caps negotiated on a pad of element `name`.
    std::string capsField(const char *name, const char *pad, const char *field) {
        const GstStructure *s = structure(name, pad);
        if (!s || !gst_structure_has_field(s, field)) return "";
        gchar *text = gst_value_serialize(gst_structure_get_value(s, field));
        std::string value = text;
        g_free(text);
        return value;
    }
    // The object type the decoder configuration of the element's output
    // starts with.
    unsigned objectType(const char *name) {
        const GstStructure *s = structure(name, "src");
        const GValue *value = s ? gst_structure_get_value(s, "codec_data") : nullptr;
        if (!value) return 0;
        GstMapInfo map;
        GstBuffer *buffer = gst_value_get_buffer(value);
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        BitReader bits(map.data, map.size);
        const unsigned type = bits.read(5);
        gst_buffer_unmap(buffer, &map);
        return type;
    }

private:
    const GstStructure *structure(const char *name, const char *pad) {
        if (caps_) gst_caps_unref(caps_);
        caps_ = nullptr;
        GstElement *element = gst_bin_get_by_name(GST_BIN(pipeline_), name);
        if (!element) return nullptr;
        GstPad *p = gst_element_get_static_pad(element, pad);
        caps_ = gst_pad_get_current_caps(p);
        gst_object_unref(p);
        gst_object_unref(element);
        return caps_ ? gst_caps_get_structure(caps_, 0) : nullptr;
    }

    GstElement *pipeline_ = nullptr;
    GstCaps *caps_ = nullptr;
    std::string error_;
};

// Whether the element's sink pad offers raw audio of `caps` under
// `properties` (nothing linked downstream).
bool offers(const std::string &properties, const std::string &caps) {
    gsttest::ElementRun run(properties);
    GstPad *sink = gst_element_get_static_pad(run.element(), "sink");
    GstCaps *offered = gst_pad_query_caps(sink, nullptr);
    GstCaps *wanted = gst_caps_from_string(caps.c_str());
    const bool ok = gst_caps_can_intersect(offered, wanted);
    gst_caps_unref(wanted);
    gst_caps_unref(offered);
    gst_object_unref(sink);
    return ok;
}

TEST(GstNegotiation, SinkCapsOfferWhatTheProfileTakes) {
    struct Case {
        const char *properties;
        const char *caps;
        bool offered;
    };
    const Case cases[] = {
        {"", "audio/x-raw, rate=96000, channels=8", true},
        {"profile=main", "audio/x-raw, rate=8000, channels=1", true},
        {"profile=he", "audio/x-raw, rate=96000", false},
        {"profile=he", "audio/x-raw, rate=16000", false},
        {"profile=he", "audio/x-raw, rate=22050, channels=8", true},
        {"profile=he", "audio/x-raw, rate=48000, channels=1", true},
        {"profile=hev2", "audio/x-raw, channels=1", false},
        {"profile=hev2", "audio/x-raw, channels=6", false},
        {"profile=hev2", "audio/x-raw, rate=32000, channels=2", true},
        {"profile=hev2", "audio/x-raw, rate=64000, channels=2", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(offers(c.properties, c.caps), c.offered) << c.properties << ": " << c.caps;
}

// audioresample and audioconvert give the element what its profile takes:
// the nearest rate, stereo for parametric stereo.
TEST(GstNegotiation, ConvertersUpstreamAdaptToTheProfile) {
    struct Case {
        const char *source;
        const char *properties;
        const char *rate, *channels; // on the element's sink pad
    };
    const Case cases[] = {
        {"rate=96000,channels=1", "profile=he", "48000", "1"},
        {"rate=16000,channels=2", "profile=he", "22050", "2"},
        {"rate=44100,channels=1", "profile=hev2", "44100", "2"},
        {"rate=96000,channels=6", "profile=hev2", "48000", "2"},
        {"rate=96000,channels=1", "profile=lc", "96000", "1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + " " + c.properties);
        Pipeline p(std::string("audiotestsrc num-buffers=20 ! audio/x-raw,") + c.source +
                   " ! audioconvert ! audioresample ! nuboenc name=enc " + c.properties +
                   " ! fakesink");
        ASSERT_TRUE(p.run()) << p.error();
        EXPECT_EQ(p.capsField("enc", "sink", "rate"), c.rate);
        EXPECT_EQ(p.capsField("enc", "sink", "channels"), c.channels);
    }
}

// Without the profile property the element codes the profile downstream's
// caps name; with it, it refuses one that differs.
TEST(GstNegotiation, DownstreamProfileChoosesTheProfile) {
    struct Case {
        const char *profile; // in downstream's caps
        unsigned objectType; // the decoder configuration's
    };
    const Case cases[] = {
        {"lc", NUBOENC_LOW},           {"main", NUBOENC_MAIN},           {"ltp", NUBOENC_LTP},
        {"he-aac-v1", NUBOENC_HE_AAC}, {"he-aac-v2", NUBOENC_HE_AAC_V2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        Pipeline p(std::string("audiotestsrc num-buffers=20 ! audio/x-raw,rate=32000,channels=1 ! "
                               "audioconvert ! nuboenc name=enc ! audio/mpeg,profile=") +
                   c.profile + " ! fakesink");
        ASSERT_TRUE(p.run()) << p.error();
        EXPECT_EQ(p.capsField("enc", "src", "profile"), c.profile);
        EXPECT_EQ(p.objectType("enc"), c.objectType);
    }
    Pipeline refused("audiotestsrc num-buffers=20 ! nuboenc profile=lc ! "
                     "audio/mpeg,profile=he-aac-v1 ! fakesink");
    EXPECT_FALSE(refused.run());
}

} // namespace
