// The nuboenc element (see gstnuboenc.h).
#include "gstnuboenc.h"

#include <gst/pbutils/codec-utils.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "gst_channel_positions.h"
#include "host/adts_framing.h"
#include "host/channel_layout.h"
#include "host/decoder_configuration.h"
#include "host/latm.h"
#include "negotiation.h"
#include "nuboenc.h"

// Wraps the encoder library as an audio encoder element. The base class calls nuboencSetFormat to
// turn the properties and the negotiated format into an open, configured handle, then
// nuboencHandleFrame with one block at a time; encodeCall passes it to the library and pushFrame
// sends a returned frame on. Because output lags input, two counters in the instance track which
// samples a frame stands for and how many decoded samples to clip. closeEncoder resets handle and
// counters together, and start, stop, format changes, flushes and finalization all go through it.
GST_DEBUG_CATEGORY_STATIC(nuboenc_debug);
#define GST_CAT_DEFAULT nuboenc_debug

namespace {

constexpr guint kDefaultBitrate = 0;
constexpr guint kDefaultQuality = host::kDefaultQuality;
constexpr gint kDefaultProfile = NUBOENC_LOW;
constexpr guint kDefaultBandwidth = 0;
constexpr gboolean kDefaultTns = FALSE;
constexpr gboolean kDefaultMidSide = TRUE;
constexpr gint kDefaultEngine = host::kEnginePerceptual;
// The StreamMuxConfig in every LOAS frame: GStreamer 1.22's aacparse drops
// the frames that reuse the configuration until it has seen it twice, and in
// HE streams then loses the frames' boundaries (8 of 131 frames of the
// command line's demo came through at its half-second default).
constexpr guint kDefaultLoasConfigInterval = 1;
// The command line's --loas-config-every takes as many.
constexpr guint kMostLoasConfigInterval = 100000;

// A rate the library does not take for the stream is moved to the nearest
// one it does (with a warning); the rate is shared out per channel in whole
// bits per second.
constexpr host::RateRules kRateRules{host::Rounding::Down, host::OutOfRange::Clamp};

enum {
    PROP_0,
    PROP_BITRATE,
    PROP_QUALITY,
    PROP_PROFILE,
    PROP_BANDWIDTH,
    PROP_TNS,
    PROP_MIDSIDE,
    PROP_ENGINE,
    PROP_LOAS_CONFIG_INTERVAL,
};

// A string literal that the compiler joins into both pad templates, so input and output offer the
// same rates. The high-efficiency profiles take only some of them; the others are refused when the
// configuration is set.
#define RATES                                                                                      \
    "{ 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 }"

GstStaticPadTemplate sinkTemplate =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/x-raw, "
                                            "format = (string) { S16LE, S32LE, F32LE }, "
                                            "layout = (string) interleaved, "
                                            "rate = (int) " RATES ", "
                                            "channels = (int) [ 1, 8 ]"));

GstStaticPadTemplate srcTemplate =
    GST_STATIC_PAD_TEMPLATE("src", GST_PAD_SRC, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("audio/mpeg, "
                                            "mpegversion = (int) 4, "
                                            "rate = (int) " RATES ", "
                                            "channels = (int) [ 1, 8 ], "
                                            "stream-format = (string) { raw, adts, loas }, "
                                            "profile = (string) { lc, main, ltp, he-aac-v1, "
                                            "he-aac-v2 }, "
                                            "framed = (boolean) true"));

} // namespace

G_DEFINE_TYPE(GstNuboEnc, gst_nuboenc, GST_TYPE_AUDIO_ENCODER)
GST_ELEMENT_REGISTER_DEFINE(nuboenc, "nuboenc", GST_RANK_MARGINAL, GST_TYPE_NUBOENC)

namespace {

// The profiles of the host layer, as an enumeration of the property.
GType profileType() {
    static GType type = 0;
    static GEnumValue values[host::kProfileCount + 1] = {};
    if (g_once_init_enter(&type)) {
        for (size_t i = 0; i < host::kProfileCount; ++i)
            values[i] = {static_cast<gint>(host::kProfiles[i].objectType), host::kProfiles[i].name,
                         host::kProfiles[i].nick};
        g_once_init_leave(&type, g_enum_register_static("GstNuboEncProfile", values));
    }
    return type;
}

GType engineType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {host::kEnginePerceptual, "Perceptual: masking model and bit reservoir", "perceptual"},
        {host::kEngineClassic, "Classic: the quality factor sets every band's noise", "classic"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstNuboEncEngine", values));
    return type;
}

// "Encodes PCM to MPEG-4 AAC (LC, Main, ...) with the nuboenc library":
// every profile the element codes.
std::string elementDescription() {
    std::string labels;
    for (const host::Profile &p : host::kProfiles)
        labels += std::string(labels.empty() ? "" : ", ") + p.label;
    return "Encodes PCM to MPEG-4 AAC (" + labels + ") with the nuboenc library";
}

void closeEncoder(GstNuboEnc *self) {
    self->encoder->close();
    if (self->spare) gst_buffer_unref(self->spare);
    self->spare = nullptr;
    delete self->latm;
    self->latm = nullptr;
}

gboolean nuboencStart(GstAudioEncoder *enc) {
    closeEncoder(GST_NUBOENC(enc));
    return TRUE;
}

gboolean nuboencStop(GstAudioEncoder *enc) {
    closeEncoder(GST_NUBOENC(enc));
    return TRUE;
}

// The coded element order of the negotiated channel positions; false (with
// an element error) when AAC cannot carry them. ADTS frames of a layout
// without a standard channel configuration are framed by the element, with
// a program config element, as the command line frames them, and like the
// command line the element refuses those under high efficiency.
bool planLayout(GstNuboEnc *self, const GstAudioInfo *info, unsigned objectType, bool adts,
                host::ElementPlan &plan) {
    const int channels = GST_AUDIO_INFO_CHANNELS(info);
    const std::vector<host::Speaker> layout =
        nuboenc_gst::speakersOf(info->position, channels, GST_AUDIO_INFO_IS_UNPOSITIONED(info));
    std::string error;
    if (!host::planElements(layout, plan, error)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("%s", error.c_str()));
        return false;
    }
    self->ownFraming = adts && plan.channelConfiguration == 0;
    if (self->ownFraming && host::highEfficiency(objectType)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                          ("%s has no standard channel configuration, which ADTS needs for the "
                           "%s profile; use stream-format=raw",
                           plan.description.c_str(), host::profileOf(objectType)->nick));
        return false;
    }
    if (self->ownFraming)
        *self->framing =
            host::adtsFraming(objectType, static_cast<uint32_t>(GST_AUDIO_INFO_RATE(info)), plan);
    return true;
}

// The rate to code at: the property's; without one, a variable rate set by
// `quality`, except under high efficiency, where, unless `quality` was set,
// the host layer's default rate of the profile (the command line's).
double bitRateOf(const GstNuboEnc *self, unsigned objectType, const GstAudioInfo *info,
                 const host::ElementPlan &plan) {
    if (self->bitrate != 0) return self->bitrate;
    if (!host::highEfficiency(objectType) || self->qualitySet) return 0.0;
    return host::defaultBitRate(objectType, static_cast<uint32_t>(GST_AUDIO_INFO_RATE(info)),
                                GST_AUDIO_INFO_CHANNELS(info), plan.useLfe);
}

// The library settings of the properties, for a profile and a layout plan.
host::EncoderSettings settingsOf(const GstNuboEnc *self, unsigned objectType,
                                 const GstAudioInfo *info, const host::ElementPlan &plan,
                                 bool adts) {
    host::EncoderSettings s;
    s.objectType = objectType;
    s.mpegVersion = NUBOENC_MPEG4;
    s.engine = static_cast<unsigned>(self->engine);
    s.midSide = self->midside;
    s.tns = self->tns;
    s.blockControl = NUBOENC_BLOCKS_AUTO;
    s.bandwidth = self->bandwidth;
    s.inputFormat = self->format == GST_AUDIO_FORMAT_S16LE   ? NUBOENC_INPUT_16BIT
                    : self->format == GST_AUDIO_FORMAT_S32LE ? NUBOENC_INPUT_32BIT
                                                             : NUBOENC_INPUT_FLOAT;
    s.adts = adts;
    s.bitRate = bitRateOf(self, objectType, info, plan); // 0: the variable rate of `quality`
    s.quality = self->quality;
    s.rateRules = kRateRules;
    // The element order of the plan, as the command line hands it over: the
    // channel map, the LFE, and the flags that leave out the centre element
    // or put the LFE last.
    s.channelMap = plan.channelMap;
    s.useLfe = plan.useLfe;
    s.elementFlags = plan.elementFlags;
    return s;
}

// Says why the library refused the configuration.
void postRefusal(GstNuboEnc *self, unsigned objectType) {
    if (host::highEfficiency(objectType))
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr),
                          ("profile %s takes %s and %s", host::profileOf(objectType)->nick,
                           host::kHighEfficiencyRates,
                           objectType == NUBOENC_HE_AAC ? "1 to 8 channels" : "2 channels"));
    else
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr), ("%s", host::kConfigurationRefused));
}

// Says, on the bus, that the asked rate lies outside what the stream
// carries and what it is coded at instead: "a bit rate of 1 kbit/s is less
// than 2 channels at 48000 Hz can carry; the valid range there is 16 to 576
// kbit/s; coding at 16 kbit/s".
void warnClamped(GstNuboEnc *self, int channels, uint32_t rate, const host::EncoderSetup &setup) {
    const double coded = static_cast<double>(setup.steeringBitRate) * channels;
    const std::string text =
        host::rateRangeRefusal(setup.requestedBitRate, setup.range, channels, rate) +
        "; coding at " + host::formatKbps(coded) + " kbit/s";
    GST_ELEMENT_WARNING(
        self, STREAM, ENCODE, ("%s", text.c_str()),
        ("%u bit/s per channel asked, %u coded", setup.askedBitRate, setup.steeringBitRate));
}

// Opens and configures the library for the format; false (with an element
// error) when it cannot be done.
// A new stream's timing: the first frames only prime the decoder, their
// samples precede the input.
void startTiming(GstNuboEnc *self) {
    self->timing = self->encoder->timing();
    self->pendingSamples = static_cast<guint64>(self->timing.decoderDelay);
    self->clipSamples = static_cast<guint64>(self->timing.decoderDelay);
    self->fed = FALSE;
    self->finished = FALSE;
    // A new instance's first LOAS frame carries the StreamMuxConfig again,
    // for a receiver that starts after the drain or the flush.
    if (self->latm) self->latm->restart();
}

bool openEncoder(GstNuboEnc *self, const GstAudioInfo *info, const host::ElementPlan &plan,
                 unsigned objectType, bool adts) {
    const int channels = GST_AUDIO_INFO_CHANNELS(info);
    const int rate = GST_AUDIO_INFO_RATE(info);
    host::Encoder &encoder = *self->encoder;
    if (!encoder.open(static_cast<uint32_t>(rate), channels)) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (nullptr),
                          ("%s", host::openRefusal(channels, static_cast<uint32_t>(rate)).c_str()));
        return false;
    }
    self->format = GST_AUDIO_INFO_FORMAT(info);
    *self->settings = settingsOf(self, objectType, info, plan, adts);
    const host::Refusal refusal = encoder.configure(*self->settings);
    const host::EncoderSetup &setup = encoder.setup();
    if (setup.clamped) warnClamped(self, channels, static_cast<uint32_t>(rate), setup);
    if (refusal != host::Refusal::None) {
        postRefusal(self, objectType);
        return false;
    }
    GST_INFO_OBJECT(self, "%s, %d Hz, %s, rate %u/channel, bandwidth %u Hz, quality %u",
                    plan.description.c_str(), rate, adts ? "ADTS" : "raw", setup.steeringBitRate,
                    setup.bandWidth, setup.quality);
    startTiming(self);
    return true;
}

// A new instance for the negotiated format, with the settings the last one
// was configured with, after a drain or a flush finished that one: the
// stream goes on with the same decoder configuration. False (with an
// element error) when the library does not open it.
bool reopenEncoder(GstNuboEnc *self) {
    const GstAudioInfo *info = gst_audio_encoder_get_audio_info(GST_AUDIO_ENCODER(self));
    const auto rate = static_cast<uint32_t>(GST_AUDIO_INFO_RATE(info));
    const int channels = GST_AUDIO_INFO_CHANNELS(info);
    host::Encoder &encoder = *self->encoder;
    if (!encoder.open(rate, channels) ||
        encoder.configure(*self->settings) != host::Refusal::None) {
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, (nullptr),
                          ("%s", host::openRefusal(channels, rate).c_str()));
        return false;
    }
    GST_DEBUG_OBJECT(self, "a new instance after the last was finished");
    startTiming(self);
    return true;
}

// The decoder configuration of the stream, as the command line writes it
// into MP4 files (see host::Encoder::decoderConfiguration). Empty (with an
// element error) when there is none.
std::vector<uint8_t> decoderConfiguration(GstNuboEnc *self, const host::ElementPlan &plan) {
    std::vector<uint8_t> asc = self->encoder->decoderConfiguration(plan);
    if (asc.empty())
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr), ("no decoder configuration"));
    return asc;
}

// The output caps: GStreamer's level and profile of the decoder
// configuration, and the profile under the name AAC caps give it (which
// tells high efficiency from its Low Complexity core). Raw frames carry the
// decoder configuration in codec_data; ADTS and LOAS frames in band.
gboolean setOutputCaps(GstAudioEncoder *enc, const GstAudioInfo *info,
                       const std::vector<uint8_t> &asc, const nuboenc_gst::OutputChoice &output) {
    const char *format = output.adts ? "adts" : output.loas ? "loas" : "raw";
    GstCaps *caps = gst_caps_new_simple(
        "audio/mpeg", "mpegversion", G_TYPE_INT, 4, "rate", G_TYPE_INT, GST_AUDIO_INFO_RATE(info),
        "channels", G_TYPE_INT, GST_AUDIO_INFO_CHANNELS(info), "stream-format", G_TYPE_STRING,
        format, "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_codec_utils_aac_caps_set_level_and_profile(caps, asc.data(),
                                                   static_cast<guint>(asc.size()));
    gst_caps_set_simple(caps, "profile", G_TYPE_STRING,
                        nuboenc_gst::capsProfileName(output.objectType), nullptr);
    if (!output.adts && !output.loas) {
        GstBuffer *codecData = gst_buffer_new_memdup(asc.data(), asc.size());
        gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, codecData, nullptr);
        gst_buffer_unref(codecData);
    }
    const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    return ok;
}

// LOAS output: the writer, with the decoder configuration the StreamMuxConfig
// carries (the one raw output gives codec_data), and the buffer the library
// codes each raw data block into before the writer frames it. False (with an
// element error) when the writer does not take the configuration.
bool startLoas(GstNuboEnc *self, const std::vector<uint8_t> &asc) {
    try {
        self->latm = new host::LatmWriter(host::LatmFraming::Loas, asc,
                                          static_cast<int>(self->loasConfigInterval));
    } catch (const std::invalid_argument &e) {
        GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr), ("LOAS: %s", e.what()));
        return false;
    }
    self->scratch->resize(self->encoder->outputBytes());
    return true;
}

// One block per call; the latency is the blocks the library holds before
// its first frame, plus the one the base class collects before the first
// call.
void setBlocking(GstNuboEnc *self, int rate) {
    GstAudioEncoder *enc = GST_AUDIO_ENCODER(self);
    const host::FrameTiming &timing = self->timing;
    gst_audio_encoder_set_frame_samples_min(enc, timing.blockSamples);
    gst_audio_encoder_set_frame_samples_max(enc, timing.blockSamples);
    gst_audio_encoder_set_frame_max(enc, 1);
    gst_audio_encoder_set_hard_min(enc, FALSE);
    const auto heldBlocks = static_cast<guint64>(timing.leadingCalls + 1);
    const GstClockTime latency = gst_util_uint64_scale_int(
        heldBlocks * static_cast<guint64>(timing.blockSamples), GST_SECOND, rate);
    gst_audio_encoder_set_latency(enc, latency, latency);
}

// The profile: the property's when it was set, else the one downstream
// asks for.
int explicitProfile(const GstNuboEnc *self) {
    return self->profileSet ? self->profile : 0;
}

// The output downstream's caps ask for; false (with an element error) for a
// profile the element does not code.
bool chooseOutput(GstNuboEnc *self, nuboenc_gst::OutputChoice &output) {
    output = nuboenc_gst::chooseOutput(GST_AUDIO_ENCODER_SRC_PAD(self), explicitProfile(self));
    if (output.objectType != 0) return true;
    GST_ELEMENT_ERROR(self, CORE, NEGOTIATION, (nullptr),
                      ("downstream asks for an AAC profile the element does not code (it codes "
                       "lc, main, ltp, he-aac-v1 and he-aac-v2)"));
    return false;
}

gboolean nuboencSetFormat(GstAudioEncoder *enc, GstAudioInfo *info) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    closeEncoder(self);
    nuboenc_gst::OutputChoice output;
    if (!chooseOutput(self, output)) return FALSE;
    host::ElementPlan plan;
    if (!planLayout(self, info, output.objectType, output.adts, plan) ||
        !openEncoder(self, info, plan, output.objectType, output.adts && !self->ownFraming))
        return FALSE;
    const std::vector<uint8_t> asc = decoderConfiguration(self, plan);
    if (asc.empty() || (output.loas && !startLoas(self, asc)) ||
        !setOutputCaps(enc, info, asc, output)) {
        closeEncoder(self);
        return FALSE;
    }
    setBlocking(self, GST_AUDIO_INFO_RATE(info));
    return TRUE;
}

// The raw audio the chosen profile takes (audioresample and audioconvert
// upstream convert to it), within what downstream takes.
GstCaps *nuboencGetCaps(GstAudioEncoder *enc, GstCaps *filter) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    const nuboenc_gst::OutputChoice output =
        nuboenc_gst::chooseOutput(GST_AUDIO_ENCODER_SRC_PAD(enc), explicitProfile(self));
    GstCaps *templateCaps = gst_pad_get_pad_template_caps(GST_AUDIO_ENCODER_SINK_PAD(enc));
    GstCaps *caps = nuboenc_gst::sinkCapsOf(templateCaps, output.objectType != 0 ? output.objectType
                                                                                 : NUBOENC_LOW);
    GstCaps *result = gst_audio_encoder_proxy_getcaps(enc, caps, filter);
    gst_caps_unref(caps);
    gst_caps_unref(templateCaps);
    return result;
}

// Hands one encoded frame downstream; it stands for up to a frame of the
// input that has not been accounted yet. The first frames carry the
// decoder's delay as clipping from their start; the last one of a drain,
// which holds the input's end, the padding after it as clipping from its
// end.
GstFlowReturn pushFrame(GstNuboEnc *self, GstBuffer *out, bool draining) {
    const auto frameSamples = static_cast<guint64>(self->timing.frameSamples);
    const guint64 samples = std::min<guint64>(self->pendingSamples, frameSamples);
    self->pendingSamples -= samples;
    const guint64 clipStart = std::min(self->clipSamples, frameSamples);
    self->clipSamples -= clipStart;
    const guint64 clipEnd = draining ? frameSamples - std::max(samples, clipStart) : 0;
    if (clipStart != 0 || clipEnd != 0)
        gst_buffer_add_audio_clipping_meta(out, GST_FORMAT_DEFAULT, clipStart, clipEnd);
    return gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), out, static_cast<gint>(samples));
}

// The bytes an output buffer holds for any frame of the stream format.
size_t outputCapacity(const GstNuboEnc *self) {
    const size_t block = self->encoder->outputBytes();
    if (self->latm) return self->latm->maxFrameBytes(block);
    return (self->ownFraming ? self->framing->prefixBytes() : 0) + block;
}

// Frames a raw data block of `n` bytes, coded into the scratch buffer, as
// LOAS into out[0 .. capacity): the frame's bytes, or -1 (with an element
// error) for a frame that LOAS cannot carry.
int frameLoas(GstNuboEnc *self, int n, uint8_t *out, size_t capacity) {
    host::LatmWriter &latm = *self->latm;
    const auto payload = static_cast<size_t>(n);
    const int bytes = latm.write(self->scratch->data(), payload, out, capacity);
    if (bytes == host::LatmWriter::kTooLong)
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                          ("a frame of %d bytes takes %zu with its multiplex fields, more than "
                           "the %zu bytes a LOAS frame holds; give a lower bitrate, or use "
                           "stream-format=raw",
                           n, latm.frameBytes(payload, latm.configDue()) - host::kLoasHeaderBytes,
                           host::kLoasMaxElementBytes));
    else if (bytes < 0)
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr), ("a LOAS frame did not fit its buffer"));
    return bytes < 0 ? -1 : bytes;
}

// Codes one call's worth of input (frames 0 = flush) into out[0 ..
// capacity) in the stream format: the frame's bytes, 0 when no frame is
// due, -1 (with an element error) when it fails. Raw and ADTS frames are
// coded in place; frames the element puts into ADTS itself leave room for
// the header and the program config element in front of the block; LOAS
// frames are framed from the scratch buffer (the writer's input must not
// overlap its output).
int codeFrame(GstNuboEnc *self, const void *pcm, uint32_t frames, uint8_t *out, size_t capacity) {
    host::Encoder &encoder = *self->encoder;
    const size_t prefix = self->ownFraming ? self->framing->prefixBytes() : 0;
    uint8_t *block = self->latm ? self->scratch->data() : out + prefix;
    const int n = encoder.encode(pcm, static_cast<int>(frames), block, encoder.outputBytes());
    if (n < 0) {
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr), ("%s", host::kEncodeFailure));
        return -1;
    }
    if (n == 0) return 0;
    if (self->latm) return frameLoas(self, n, out, capacity);
    if (self->ownFraming && !host::writeAdtsPrefix(*self->framing, static_cast<size_t>(n), out)) {
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                          ("%s", "a frame is longer than an ADTS frame can be"));
        return -1;
    }
    return static_cast<int>(prefix) + n;
}

// Encodes one call's worth of input (frames 0 = flush) straight into an
// output buffer and pushes the frame the call returns, if any. *produced
// tells whether there was one.
GstFlowReturn encodeCall(GstNuboEnc *self, const void *pcm, uint32_t frames, bool *produced) {
    const bool draining = frames == 0;
    *produced = false;
    if (!self->spare)
        self->spare =
            gst_audio_encoder_allocate_output_buffer(GST_AUDIO_ENCODER(self), outputCapacity(self));
    if (!self->spare) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(self->spare, &map, GST_MAP_WRITE)) return GST_FLOW_ERROR;
    const int n = codeFrame(self, pcm, frames, map.data, map.size);
    gst_buffer_unmap(self->spare, &map);
    if (n < 0) return GST_FLOW_ERROR;
    if (n == 0) return GST_FLOW_OK; // the buffer waits for the next frame
    *produced = true;
    GstBuffer *out = self->spare;
    self->spare = nullptr;
    gst_buffer_resize(out, 0, n);
    return pushFrame(self, out, draining);
}

// The block in the library's sample formats: it takes the 24-bit value in
// the low bits of each word, and floats on the 16-bit scale.
const void *convertInput(GstNuboEnc *self, const GstMapInfo &map, size_t total) {
    switch (self->format) {
    case GST_AUDIO_FORMAT_S32LE: {
        self->ints->resize(total);
        const int32_t *in = reinterpret_cast<const int32_t *>(map.data);
        for (size_t i = 0; i < total; ++i) (*self->ints)[i] = in[i] >> 8;
        return self->ints->data();
    }
    case GST_AUDIO_FORMAT_F32LE: {
        self->floats->resize(total);
        const float *in = reinterpret_cast<const float *>(map.data);
        for (size_t i = 0; i < total; ++i) (*self->floats)[i] = in[i] * 32768.0f;
        return self->floats->data();
    }
    default:
        return map.data;
    }
}

// The calls without samples that return the frames the library holds, as
// the command line makes them: a fixed count of calls (Main, LC, LTP; the
// first may still fall in the calls that return nothing, for inputs of
// fewer blocks than those), or, under high efficiency, calls until one
// returns no frame.
GstFlowReturn drain(GstNuboEnc *self) {
    if (!self->fed) return GST_FLOW_OK; // nothing given since the instance opened
    // The base class drains at the end of the stream, but also at a gap
    // (hard-resync), a new segment and new caps: the samples after a drain
    // go to a new instance.
    self->fed = FALSE;
    self->finished = TRUE;
    bool produced = false;
    GstFlowReturn ret = GST_FLOW_OK;
    if (self->timing.flushCalls == 0) {
        do {
            ret = encodeCall(self, nullptr, 0, &produced);
        } while (ret == GST_FLOW_OK && produced);
        return ret;
    }
    for (int i = 0; i < self->timing.flushCalls && ret == GST_FLOW_OK; ++i)
        ret = encodeCall(self, nullptr, 0, &produced);
    return ret;
}

GstFlowReturn nuboencHandleFrame(GstAudioEncoder *enc, GstBuffer *buffer) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    if (!self->encoder->isOpen()) return GST_FLOW_NOT_NEGOTIATED;
    if (!buffer) return drain(self);
    if (self->finished && !reopenEncoder(self)) return GST_FLOW_ERROR;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    const GstAudioInfo *info = gst_audio_encoder_get_audio_info(enc);
    const size_t total = map.size / static_cast<size_t>(GST_AUDIO_INFO_BPS(info));
    const auto frames = static_cast<uint32_t>(total / static_cast<size_t>(info->channels));
    self->pendingSamples += frames;
    self->fed = TRUE;
    bool produced = false;
    const GstFlowReturn ret = encodeCall(self, convertInput(self, map, total), frames, &produced);
    gst_buffer_unmap(buffer, &map);
    return ret;
}

void nuboencFlush(GstAudioEncoder *enc) {
    // A flush discards what the library holds: the samples after it go to a
    // new instance.
    GstNuboEnc *self = GST_NUBOENC(enc);
    if (self->fed) self->finished = TRUE;
    self->fed = FALSE;
}

void nuboencSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstNuboEnc *self = GST_NUBOENC(object);
    switch (id) {
    case PROP_BITRATE:
        self->bitrate = g_value_get_uint(value);
        break;
    case PROP_QUALITY:
        self->quality = g_value_get_uint(value);
        self->qualitySet = TRUE;
        break;
    case PROP_PROFILE:
        self->profile = g_value_get_enum(value);
        self->profileSet = TRUE;
        break;
    case PROP_BANDWIDTH:
        self->bandwidth = g_value_get_uint(value);
        break;
    case PROP_TNS:
        self->tns = g_value_get_boolean(value);
        break;
    case PROP_MIDSIDE:
        self->midside = g_value_get_boolean(value);
        break;
    case PROP_ENGINE:
        self->engine = g_value_get_enum(value);
        break;
    case PROP_LOAS_CONFIG_INTERVAL:
        self->loasConfigInterval = g_value_get_uint(value);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

void nuboencGetProperty(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    GstNuboEnc *self = GST_NUBOENC(object);
    switch (id) {
    case PROP_BITRATE:
        g_value_set_uint(value, self->bitrate);
        break;
    case PROP_QUALITY:
        g_value_set_uint(value, self->quality);
        break;
    case PROP_PROFILE:
        g_value_set_enum(value, self->profile);
        break;
    case PROP_BANDWIDTH:
        g_value_set_uint(value, self->bandwidth);
        break;
    case PROP_TNS:
        g_value_set_boolean(value, self->tns);
        break;
    case PROP_MIDSIDE:
        g_value_set_boolean(value, self->midside);
        break;
    case PROP_ENGINE:
        g_value_set_enum(value, self->engine);
        break;
    case PROP_LOAS_CONFIG_INTERVAL:
        g_value_set_uint(value, self->loasConfigInterval);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

void nuboencFinalize(GObject *object) {
    GstNuboEnc *self = GST_NUBOENC(object);
    closeEncoder(self);
    delete self->encoder;
    delete self->framing;
    delete self->scratch;
    delete self->settings;
    delete self->ints;
    delete self->floats;
    G_OBJECT_CLASS(gst_nuboenc_parent_class)->finalize(object);
}

void installProperties(GObjectClass *gobjectClass) {
    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        gobjectClass, PROP_BITRATE,
        g_param_spec_uint("bitrate", "Bitrate",
                          "Total bit rate in bit/s (0 = variable rate set by quality; under he "
                          "and hev2, unless quality is set, their default rate: 24000 per "
                          "channel, 32000 for hev2)",
                          0, 6 * 96000 * 8, kDefaultBitrate, flags));
    g_object_class_install_property(
        gobjectClass, PROP_QUALITY,
        g_param_spec_uint(
            "quality", "Quality",
            "Quality factor of the variable rate (bitrate 0); 100 is about 128 kbit/s of stereo "
            "under the perceptual engine. Under he and hev2 only when set",
            10, 500, kDefaultQuality, flags));
    g_object_class_install_property(gobjectClass, PROP_PROFILE,
                                    g_param_spec_enum("profile", "Profile",
                                                      "AAC object type; when not set, the one "
                                                      "downstream caps ask for "
                                                      "(profile=lc, main, ltp, he-aac-v1, "
                                                      "he-aac-v2), else lc. The sink pad offers "
                                                      "the rates and channels it takes",
                                                      profileType(), kDefaultProfile, flags));
    g_object_class_install_property(
        gobjectClass, PROP_BANDWIDTH,
        g_param_spec_uint("bandwidth", "Bandwidth",
                          "Audio bandwidth in Hz (0 = derived from the rate)", 0, 48000,
                          kDefaultBandwidth, flags));
    g_object_class_install_property(
        gobjectClass, PROP_TNS,
        g_param_spec_boolean("tns", "TNS", "Temporal noise shaping", kDefaultTns, flags));
    g_object_class_install_property(gobjectClass, PROP_MIDSIDE,
                                    g_param_spec_boolean("midside", "Mid/side",
                                                         "Mid/side coding of channel pairs",
                                                         kDefaultMidSide, flags));
    g_object_class_install_property(gobjectClass, PROP_ENGINE,
                                    g_param_spec_enum("engine", "Engine", "Coding engine",
                                                      engineType(), kDefaultEngine, flags));
    g_object_class_install_property(
        gobjectClass, PROP_LOAS_CONFIG_INTERVAL,
        g_param_spec_uint("loas-config-interval", "LOAS configuration interval",
                          "LOAS output (stream-format=loas): frames from one StreamMuxConfig to "
                          "the next, 1 = in every frame (GStreamer 1.22's aacparse needs it there "
                          "to pass every frame); the first frame, and the first after a drain or "
                          "a flush, always carry it",
                          1, kMostLoasConfigInterval, kDefaultLoasConfigInterval, flags));
}

} // namespace

static void gst_nuboenc_class_init(GstNuboEncClass *klass) {
    GObjectClass *gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass *baseClass = GST_AUDIO_ENCODER_CLASS(klass);

    gobjectClass->set_property = nuboencSetProperty;
    gobjectClass->get_property = nuboencGetProperty;
    gobjectClass->finalize = nuboencFinalize;
    installProperties(gobjectClass);

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_metadata(elementClass, "nuboenc AAC audio encoder", "Codec/Encoder/Audio",
                                   elementDescription().c_str(), "nuboenc developers");

    baseClass->start = nuboencStart;
    baseClass->stop = nuboencStop;
    baseClass->set_format = nuboencSetFormat;
    baseClass->getcaps = nuboencGetCaps;
    baseClass->handle_frame = nuboencHandleFrame;
    baseClass->flush = nuboencFlush;

    gst_type_mark_as_plugin_api(profileType(), static_cast<GstPluginAPIFlags>(0));
    gst_type_mark_as_plugin_api(engineType(), static_cast<GstPluginAPIFlags>(0));
    GST_DEBUG_CATEGORY_INIT(nuboenc_debug, "nuboenc", 0, "nuboenc AAC encoder");
}

static void gst_nuboenc_init(GstNuboEnc *self) {
    self->bitrate = kDefaultBitrate;
    self->quality = kDefaultQuality;
    self->profile = kDefaultProfile;
    self->profileSet = FALSE;
    self->qualitySet = FALSE;
    self->bandwidth = kDefaultBandwidth;
    self->tns = kDefaultTns;
    self->midside = kDefaultMidSide;
    self->engine = kDefaultEngine;
    self->loasConfigInterval = kDefaultLoasConfigInterval;
    self->encoder = new host::Encoder();
    self->format = GST_AUDIO_FORMAT_UNKNOWN;
    self->timing = host::frameTiming(static_cast<unsigned>(kDefaultProfile));
    self->pendingSamples = 0;
    self->clipSamples = 0;
    self->fed = FALSE;
    self->finished = FALSE;
    self->settings = new host::EncoderSettings();
    self->spare = nullptr;
    self->ownFraming = FALSE;
    self->framing = new host::AdtsFraming();
    self->latm = nullptr;
    self->scratch = new std::vector<uint8_t>();
    self->ints = new std::vector<int32_t>();
    self->floats = new std::vector<float>();
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}
