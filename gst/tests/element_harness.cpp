/*
 * Drives the element from a test and measures what its coded buffers decode to. A run is built
 * with properties and downstream caps; start() then sends the format, push() turns doubles into
 * timestamped buffers, eos() or flush() ends a stretch, and take() empties the harness into plain
 * frames. decode() cuts the clipped samples from those frames, and tonePower() measures what
 * remains. push() relies on the format, rate and channel count that start() or renegotiate()
 * stored last.
 */
#include "element_harness.h"

#include <gst/audio/audio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace gsttest {

namespace {

constexpr double kPi = 3.14159265358979323846;

int bytesPerSample(const std::string &format) {
    return format == "S16LE" ? 2 : 4;
}

// One sample on the 16-bit scale in the input's format.
void store(const std::string &format, double v, uint8_t *out) {
    // Clamping comes before the conversion, since a value outside the integer's range could not be
    // converted: 40000 is stored as 32767.
    if (format == "S16LE") {
        const auto s = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
        std::memcpy(out, &s, 2);
    } else if (format == "S32LE") {
        // Full scale 32768 times 65536 is 2147483648, one more than an int32_t holds, so it is
        // stored as 2147483647.
        const auto s = static_cast<int32_t>(
            std::llround(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0)));
        std::memcpy(out, &s, 4);
    } else {
        // Floats have full scale at 1.0 and are not clamped: 40000 goes in as about 1.22.
        const auto f = static_cast<float>(v / 32768.0);
        std::memcpy(out, &f, 4);
    }
}

} // namespace

// A failed assertion returns from here with `loaded` still false, so the next run tries again.
void loadPlugin() {
    static bool loaded = false;
    if (loaded) return;
    GError *error = nullptr;
    GstPlugin *plugin = gst_plugin_load_file(NUBOENC_GST_PLUGIN, &error);
    ASSERT_NE(plugin, nullptr) << "cannot load " << NUBOENC_GST_PLUGIN << ": "
                               << (error ? error->message : "?");
    gst_object_unref(plugin);
    loaded = true;
}

std::string Input::caps() const {
    std::ostringstream text;
    text << "audio/x-raw, format=(string)" << format << ", layout=(string)interleaved, rate=(int)"
         << rate << ", channels=(int)" << channels;
    if (mask != 0 || unpositioned) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(mask));
        text << ", channel-mask=(bitmask)" << hex;
    }
    return text.str();
}

// With a parser the harness holds a bin, and the element is found in it by the name the launch
// string gives. Either way element_ is a reference that the destructor drops.
ElementRun::ElementRun(const std::string &properties, const std::string &downstream,
                       const std::string &parser) {
    loadPlugin();
    bus_ = gst_bus_new();
    if (parser.empty()) {
        element_ = gst_element_factory_make("nuboenc", nullptr);
        EXPECT_NE(element_, nullptr);
        h_ = gst_harness_new_with_element(element_, "sink", "src");
    } else {
        h_ = gst_harness_new_parse(("nuboenc name=encoder ! " + parser).c_str());
        element_ = gst_bin_get_by_name(GST_BIN(h_->element), "encoder");
        EXPECT_NE(element_, nullptr);
    }
    // A reference of its own, because the destructor still uses top_ after the harness is gone.
    top_ = GST_ELEMENT(gst_object_ref(h_->element));
    // No pipeline surrounds the element, so it gets this bus to post on; messages() reads from it.
    gst_element_set_bus(top_, bus_);
    // The element takes its properties at the format, which start() sends.
    std::istringstream words(properties);
    std::string word;
    while (words >> word) {
        // "bitrate=48000" splits into the name "bitrate" and the value "48000", which GStreamer
        // parses by the property's type.
        const size_t eq = word.find('=');
        gst_util_set_object_arg(G_OBJECT(element_), word.substr(0, eq).c_str(),
                                word.substr(eq + 1).c_str());
    }
    // Downstream's caps are in place before start() sends the input's, so they can take part in
    // the negotiation.
    gst_harness_set_sink_caps_str(h_, downstream.c_str());
}

ElementRun::~ElementRun() {
    if (caps_) gst_caps_unref(caps_);
    gst_harness_teardown(h_);
    gst_element_set_bus(top_, nullptr);
    gst_object_unref(top_);
    gst_object_unref(element_);
    gst_object_unref(bus_);
}

void ElementRun::start(const Input &input) {
    input_ = input;
    gst_harness_set_src_caps_str(h_, input.caps().c_str());
}

// Only a caps event is sent: the segment runs on, and push() writes the new format from here.
void ElementRun::renegotiate(const Input &input) {
    input_ = input;
    gst_harness_push_event(h_, gst_event_new_caps(gst_caps_from_string(input.caps().c_str())));
}

// `block` has to be at least 1, or the loop would not advance. The first push that fails ends the
// call with its result, and the remaining samples are not sent.
GstFlowReturn ElementRun::push(const std::vector<double> &interleaved, GstClockTime pts,
                               int block) {
    const int channels = input_.channels, bps = bytesPerSample(input_.format);
    const size_t frames = interleaved.size() / static_cast<size_t>(channels);
    for (size_t done = 0; done < frames;) {
        const size_t n = std::min<size_t>(static_cast<size_t>(block), frames - done);
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, n * channels * bps, nullptr);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        for (size_t i = 0; i < n * static_cast<size_t>(channels); ++i)
            store(input_.format, interleaved[done * channels + i], map.data + i * bps);
        gst_buffer_unmap(buffer, &map);
        // Times come from the running sample count, and a duration is the difference of two of
        // them, so rounding does not build up and each buffer ends where the next starts. At 48
        // kHz, blocks of 1024 start at 0, 21333333, 42666666 and 64000000 ns; the third lasts
        // 21333334.
        const GstClockTime start = pts + gst_util_uint64_scale(done, GST_SECOND, input_.rate);
        GST_BUFFER_PTS(buffer) = start;
        GST_BUFFER_DURATION(buffer) =
            pts + gst_util_uint64_scale(done + n, GST_SECOND, input_.rate) - start;
        // The push takes the buffer over, so it is complete by now and is not unreffed here, even
        // on failure.
        const GstFlowReturn ret = gst_harness_push(h_, buffer);
        if (ret != GST_FLOW_OK) return ret;
        done += n;
    }
    return GST_FLOW_OK;
}

void ElementRun::eos() {
    gst_harness_push_event(h_, gst_event_new_eos());
}

void ElementRun::flush(GstClockTime start) {
    gst_harness_push_event(h_, gst_event_new_flush_start());
    // The flush discards the segment, so a new one has to follow before any buffer. TRUE also
    // resets the running time.
    gst_harness_push_event(h_, gst_event_new_flush_stop(TRUE));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    // With all three equal, a buffer stamped `start` has running time 0.
    segment.start = segment.time = segment.position = start;
    gst_harness_push_event(h_, gst_event_new_segment(&segment));
}

// Pulls without waiting: a call returns what is queued now, and a later one only what came after.
std::vector<Frame> ElementRun::take() {
    std::vector<Frame> frames;
    while (GstBuffer *buffer = gst_harness_try_pull(h_)) {
        Frame f;
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        f.bytes.assign(map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
        f.pts = GST_BUFFER_PTS(buffer);
        f.duration = GST_BUFFER_DURATION(buffer);
        f.discont = GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        // A buffer without the meta keeps clips of 0. The format is checked because decode() takes
        // the values as sample counts.
        if (GstAudioClippingMeta *meta = gst_buffer_get_audio_clipping_meta(buffer)) {
            EXPECT_EQ(meta->format, GST_FORMAT_DEFAULT);
            f.clipStart = meta->start;
            f.clipEnd = meta->end;
        }
        gst_buffer_unref(buffer);
        frames.push_back(std::move(f));
    }
    return frames;
}

// Reads the element's own pad, so with a parser these are still the caps before it. Each call
// drops the caps of the one before, and codecData(), adts() and streamFormat() call this too: a
// pointer kept across them may dangle.
GstCaps *ElementRun::outputCaps() {
    if (caps_) gst_caps_unref(caps_);
    GstPad *src = gst_element_get_static_pad(element_, "src");
    caps_ = gst_pad_get_current_caps(src);
    gst_object_unref(src);
    return caps_;
}

std::vector<uint8_t> ElementRun::codecData() {
    GstCaps *caps = outputCaps();
    if (!caps) return {};
    const GValue *value = gst_structure_get_value(gst_caps_get_structure(caps, 0), "codec_data");
    if (!value) return {};
    // The buffer belongs to the caps, so it is only mapped and its bytes copied.
    GstBuffer *buffer = gst_value_get_buffer(value);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_READ);
    std::vector<uint8_t> bytes(map.data, map.data + map.size);
    gst_buffer_unmap(buffer, &map);
    return bytes;
}

bool ElementRun::adts() {
    GstCaps *caps = outputCaps();
    if (!caps) return false;
    const gchar *format =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format");
    return format && std::strcmp(format, "adts") == 0;
}

std::string ElementRun::streamFormat() {
    GstCaps *caps = outputCaps();
    if (!caps) return "";
    const gchar *format =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "stream-format");
    return format ? format : "";
}

// Each call moves both warnings and errors from the bus into their lists, so asking for one kind
// does not lose the other, and a repeated call returns the earlier texts again. Messages of other
// types are discarded.
std::vector<std::string> ElementRun::messages(GstMessageType type) {
    while (GstMessage *message = gst_bus_pop_filtered(
               bus_, static_cast<GstMessageType>(GST_MESSAGE_WARNING | GST_MESSAGE_ERROR))) {
        GError *error = nullptr;
        gchar *debug = nullptr;
        const bool warning = GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING;
        if (warning)
            gst_message_parse_warning(message, &error, &debug);
        else
            gst_message_parse_error(message, &error, &debug);
        std::string text = error ? error->message : "";
        if (debug) text += std::string(" (") + debug + ")";
        (warning ? warnings_ : errors_).push_back(text);
        g_clear_error(&error);
        g_free(debug);
        gst_message_unref(message);
    }
    return type == GST_MESSAGE_WARNING ? warnings_ : errors_;
}

// The clips of buffer k apply to decoded frame k, so the counts have to match; otherwise `pcm`
// stays empty and only `raw` is filled.
Decoded decode(const std::vector<Frame> &frames, const std::vector<uint8_t> &codecData, int rate,
               int channels, const char *decoder) {
    Decoded out;
    std::vector<std::vector<uint8_t>> packets;
    for (const Frame &f : frames) packets.push_back(f.bytes);
    out.raw = refdec::decode(packets, codecData, rate, channels, decoder);
    EXPECT_EQ(out.raw.frameSamples.size(), frames.size()) << "one decoded frame per buffer";
    if (out.raw.frameSamples.size() != frames.size()) return out;
    out.pcm.resize(out.raw.pcm.size());
    size_t offset = 0;
    for (size_t k = 0; k < frames.size(); ++k) {
        const auto n = static_cast<size_t>(out.raw.frameSamples[k]);
        // The start clip is capped at the frame's length, and the end clip at what the start
        // leaves, so `last` cannot fall below `first`. In a frame of 1024 samples, a start clip of
        // 1600 removes all 1024; an end clip of 24 alone keeps samples 0 to 999.
        const size_t first = std::min<size_t>(frames[k].clipStart, n);
        const size_t last = n - std::min<size_t>(frames[k].clipEnd, n - first);
        for (size_t c = 0; c < out.pcm.size(); ++c)
            out.pcm[c].insert(out.pcm[c].end(), out.raw.pcm[c].begin() + offset + first,
                              out.raw.pcm[c].begin() + offset + last);
        // Adds up the samples really removed, which is less than the metas ask for where a clip
        // was capped.
        out.clipStart += first;
        out.clipEnd += n - last;
        offset += n;
    }
    return out;
}

// Correlates the windowed signal with a cosine and a sine at one frequency; summing both squares
// makes the result independent of the tone's phase. An empty range gives 0.
double tonePower(const std::vector<float> &x, double frequency, double rate, size_t first,
                 size_t last) {
    last = std::min(last, x.size());
    if (last <= first) return 0.0;
    const double n = static_cast<double>(last - first);
    const double w = 2.0 * kPi * frequency / rate;
    double re = 0.0, im = 0.0, windowSum = 0.0;
    for (size_t i = first; i < last; ++i) {
        const double t = static_cast<double>(i - first);
        // The Hann window fades both ends to zero, so a tone at another frequency adds little even
        // when the range cuts it in mid-cycle.
        const double hann = 0.5 - 0.5 * std::cos(2.0 * kPi * t / n);
        re += hann * x[i] * std::cos(w * t);
        im -= hann * x[i] * std::sin(w * t);
        windowSum += hann;
    }
    // A sine of amplitude A gives A^2 / 2.
    return 2.0 * (re * re + im * im) / (windowSum * windowSum);
}

// Channel 1 of 2 takes the samples at 1, 3, 5 and so on.
std::vector<double> channelOf(const std::vector<double> &interleaved, int channels, int c) {
    std::vector<double> out;
    for (size_t i = static_cast<size_t>(c); i < interleaved.size(); i += channels)
        out.push_back(interleaved[i]);
    return out;
}

} // namespace gsttest
