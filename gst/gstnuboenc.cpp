// GStreamer element "nuboenc": interleaved PCM in, AAC out (raw data blocks
// with their decoder configuration in codec_data, or ADTS frames), built on
// GstAudioEncoder and the library's public interface.
#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>
#include <gst/pbutils/codec-utils.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gst_channel_positions.h"
#include "host/channel_layout.h"
#include "host/decoder_configuration.h"
#include "nuboenc.h"

GST_DEBUG_CATEGORY_STATIC(nuboenc_debug);
#define GST_CAT_DEFAULT nuboenc_debug

namespace {

// Samples per channel of one call; a high-efficiency frame covers two.
constexpr int kFrameSamples = 1024;

enum Profile {
    PROFILE_MAIN = NUBOENC_MAIN,
    PROFILE_LC = NUBOENC_LOW,
    PROFILE_LTP = NUBOENC_LTP,
    PROFILE_HE = NUBOENC_HE_AAC,
    PROFILE_HE_V2 = NUBOENC_HE_AAC_V2,
};

bool highEfficiency(gint profile) {
    return profile == PROFILE_HE || profile == PROFILE_HE_V2;
}

// What a profile's frames look like: the input samples per channel one frame
// covers, the samples a decoder puts out before the input's first (its first
// frames only prime it), and the calls that return nothing before the first
// frame, plus the block the base class collects before the first call.
struct FrameTiming {
    int frameSamples;
    int decoderDelay;
    int heldBlocks;
};

FrameTiming frameTiming(gint profile) {
    if (highEfficiency(profile))
        return {2 * kFrameSamples, profile == PROFILE_HE ? NUBOENC_HE_DELAY : NUBOENC_HE_V2_DELAY,
                8};
    return {kFrameSamples, kFrameSamples, 4};
}

enum Engine { ENGINE_CLASSIC = 0, ENGINE_PERCEPTUAL = 1 };

constexpr guint kDefaultBitrate = 0;
constexpr guint kDefaultQuality = 100;
constexpr Profile kDefaultProfile = PROFILE_LC;
constexpr guint kDefaultBandwidth = 0;
constexpr gboolean kDefaultTns = FALSE;
constexpr gboolean kDefaultMidSide = TRUE;
constexpr Engine kDefaultEngine = ENGINE_PERCEPTUAL;

enum {
    PROP_0,
    PROP_BITRATE,
    PROP_QUALITY,
    PROP_PROFILE,
    PROP_BANDWIDTH,
    PROP_TNS,
    PROP_MIDSIDE,
    PROP_ENGINE,
};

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
                                            "stream-format = (string) { raw, adts }, "
                                            "framed = (boolean) true"));

} // namespace

G_BEGIN_DECLS

#define GST_TYPE_NUBOENC (gst_nuboenc_get_type())
G_DECLARE_FINAL_TYPE(GstNuboEnc, gst_nuboenc, GST, NUBOENC, GstAudioEncoder)

struct _GstNuboEnc {
    GstAudioEncoder parent;

    // Properties (taken at the next format).
    guint bitrate;
    guint quality;
    gint profile;
    guint bandwidth;
    gboolean tns;
    gboolean midside;
    gint engine;

    // Stream state.
    nuboEncHandle handle;
    gint channels;
    gint rate;
    GstAudioFormat format;
    uint32_t maxOutputBytes;
    // Input samples per channel handed to the library whose frames have not
    // been pushed yet.
    guint64 pendingSamples;
    // Decoded samples still to clip from the start (the decoder's delay).
    guint64 clipSamples;
    FrameTiming timing;
    std::vector<int32_t> *ints;
    std::vector<float> *floats;
};

G_END_DECLS

G_DEFINE_TYPE(GstNuboEnc, gst_nuboenc, GST_TYPE_AUDIO_ENCODER)

namespace {

GType profileType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {PROFILE_LC, "Low Complexity", "lc"},
        {PROFILE_MAIN, "Main", "main"},
        {PROFILE_LTP, "Long Term Prediction", "ltp"},
        {PROFILE_HE, "High Efficiency (spectral band replication)", "he"},
        {PROFILE_HE_V2, "High Efficiency v2 (replication and parametric stereo)", "hev2"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstNuboEncProfile", values));
    return type;
}

GType engineType() {
    static GType type = 0;
    static const GEnumValue values[] = {
        {ENGINE_PERCEPTUAL, "Perceptual: masking model and bit reservoir", "perceptual"},
        {ENGINE_CLASSIC, "Classic: the quality factor sets every band's noise", "classic"},
        {0, nullptr, nullptr},
    };
    if (g_once_init_enter(&type))
        g_once_init_leave(&type, g_enum_register_static("GstNuboEncEngine", values));
    return type;
}

void closeEncoder(GstNuboEnc *self) {
    if (self->handle) nuboEncClose(self->handle);
    self->handle = nullptr;
    self->timing = frameTiming(self->profile);
    self->pendingSamples = static_cast<guint64>(self->timing.decoderDelay);
    self->clipSamples = static_cast<guint64>(self->timing.decoderDelay);
}

// Stream format the downstream elements ask for: raw unless only ADTS is
// allowed.
bool downstreamWantsAdts(GstAudioEncoder *enc) {
    GstCaps *allowed = gst_pad_get_allowed_caps(GST_AUDIO_ENCODER_SRC_PAD(enc));
    if (!allowed) return false;
    bool adts = false;
    if (!gst_caps_is_empty(allowed) && !gst_caps_is_any(allowed)) {
        allowed = gst_caps_truncate(allowed);
        allowed = gst_caps_fixate(allowed);
        const gchar *format =
            gst_structure_get_string(gst_caps_get_structure(allowed, 0), "stream-format");
        adts = format && std::strcmp(format, "adts") == 0;
    }
    gst_caps_unref(allowed);
    return adts;
}

gboolean nuboencStart(GstAudioEncoder *enc) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    closeEncoder(self);
    return TRUE;
}

gboolean nuboencStop(GstAudioEncoder *enc) {
    closeEncoder(GST_NUBOENC(enc));
    return TRUE;
}

// Opens and configures the library for the negotiated format; false (with an
// element error) when it cannot be done.
gboolean nuboencSetFormat(GstAudioEncoder *enc, GstAudioInfo *info) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    closeEncoder(self);

    const int channels = GST_AUDIO_INFO_CHANNELS(info);
    const int rate = GST_AUDIO_INFO_RATE(info);
    std::vector<GstAudioChannelPosition> positions(info->position, info->position + channels);
    const bool unpositioned = GST_AUDIO_INFO_IS_UNPOSITIONED(info);
    std::vector<host::Speaker> layout =
        nuboenc_gst::speakersOf(positions.data(), channels, unpositioned);
    host::ElementPlan plan;
    std::string error;
    if (!host::planElements(layout, plan, error)) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr), ("%s", error.c_str()));
        return FALSE;
    }
    const bool adts = downstreamWantsAdts(enc);
    if (adts && plan.channelConfiguration == 0) {
        GST_ELEMENT_ERROR(self, STREAM, FORMAT, (nullptr),
                          ("%s needs a program config element, which ADTS output cannot carry; "
                           "use stream-format=raw",
                           plan.description.c_str()));
        return FALSE;
    }

    uint32_t inputSamples = 0;
    self->handle = nuboEncOpen(static_cast<uint32_t>(rate), static_cast<uint32_t>(channels),
                               &inputSamples, &self->maxOutputBytes);
    if (!self->handle) {
        GST_ELEMENT_ERROR(
            self, LIBRARY, INIT, (nullptr),
            ("the encoder cannot be opened for %d channels at %d Hz", channels, rate));
        return FALSE;
    }
    self->channels = channels;
    self->rate = rate;
    self->format = GST_AUDIO_INFO_FORMAT(info);

    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(self->handle);
    cfg->mpegVersion = NUBOENC_MPEG4;
    cfg->objectType = static_cast<uint32_t>(self->profile);
    cfg->allowMidSide = self->midside ? 1 : 0;
    cfg->useTns = self->tns ? 1 : 0;
    cfg->useLfe = plan.useLfe ? 1 : 0;
    cfg->outputFormat = adts ? NUBOENC_OUTPUT_ADTS : NUBOENC_OUTPUT_RAW;
    cfg->inputFormat = self->format == GST_AUDIO_FORMAT_S16LE   ? NUBOENC_INPUT_16BIT
                       : self->format == GST_AUDIO_FORMAT_S32LE ? NUBOENC_INPUT_32BIT
                                                                : NUBOENC_INPUT_FLOAT;
    cfg->blockControl = NUBOENC_BLOCKS_AUTO;
    for (size_t i = 0; i < plan.channelMap.size(); ++i) cfg->channelMap[i] = plan.channelMap[i];
    cfg->bandWidth = self->bandwidth;
    cfg->psyModelIndex = static_cast<uint32_t>(self->engine);
    uint32_t steering = 0;
    // A high-efficiency core runs at half the rate; with parametric stereo
    // its one channel carries the rate of both.
    const bool he = highEfficiency(self->profile);
    const uint32_t share = self->profile == PROFILE_HE_V2 ? 2u : 1u;
    const uint32_t most = he ? MaxBitrate(static_cast<uint32_t>(rate) / 2) / share
                             : MaxBitrate(static_cast<uint32_t>(rate));
    if (self->bitrate == 0) {
        cfg->bitRate = 0;
        cfg->quantQuality = self->quality;
    } else {
        // The library takes the rate per channel, within its limits.
        const uint32_t perChannel = self->bitrate / static_cast<uint32_t>(channels);
        steering = std::clamp(perChannel, MinBitrate(), most);
        if (steering != perChannel)
            GST_ELEMENT_WARNING(
                self, STREAM, ENCODE, (nullptr),
                ("bitrate %u for %d channels is outside %u..%u per channel; coding at %u",
                 self->bitrate, channels, MinBitrate(), most,
                 steering * static_cast<uint32_t>(channels)));
        cfg->bitRate = steering;
        cfg->quantQuality = kDefaultQuality;
    }
    if (!nuboEncSetConfiguration(self->handle, cfg)) {
        if (he)
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr),
                              ("profile %s takes 22050, 24000, 32000, 44100 or 48000 Hz and %s",
                               self->profile == PROFILE_HE ? "he" : "hev2",
                               self->profile == PROFILE_HE ? "1 to 8 channels" : "2 channels"));
        else
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr),
                              ("the encoder refused the configuration"));
        closeEncoder(self);
        return FALSE;
    }
    // The classic engine may move the rate into its bandwidth table's range;
    // the steering, which reads the field on every frame, keeps the rate
    // that was asked for.
    if (steering) cfg->bitRate = steering;
    GST_INFO_OBJECT(self, "%s, %d Hz, %s, rate %u/channel, bandwidth %u Hz, quality %u",
                    plan.description.c_str(), rate, adts ? "ADTS" : "raw", cfg->bitRate,
                    cfg->bandWidth, cfg->quantQuality);

    // The decoder configuration: the library's, or one with a program config
    // element for layouts without a standard channel configuration.
    std::vector<uint8_t> asc;
    if (plan.channelConfiguration != 0) {
        unsigned char *buffer = nullptr;
        uint32_t size = 0;
        if (nuboEncGetDecoderSpecificInfo(self->handle, &buffer, &size) != 0) {
            GST_ELEMENT_ERROR(self, LIBRARY, SETTINGS, (nullptr), ("no decoder configuration"));
            closeEncoder(self);
            return FALSE;
        }
        asc.assign(buffer, buffer + size);
        std::free(buffer);
    } else {
        asc = host::buildAudioSpecificConfig(cfg->objectType, static_cast<uint32_t>(rate), plan);
    }

    GstCaps *caps =
        gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "rate", G_TYPE_INT, rate,
                            "channels", G_TYPE_INT, channels, "stream-format", G_TYPE_STRING,
                            adts ? "adts" : "raw", "framed", G_TYPE_BOOLEAN, TRUE, nullptr);
    gst_codec_utils_aac_caps_set_level_and_profile(caps, asc.data(),
                                                   static_cast<guint>(asc.size()));
    if (!adts) {
        GstBuffer *codecData = gst_buffer_new_memdup(asc.data(), asc.size());
        gst_caps_set_simple(caps, "codec_data", GST_TYPE_BUFFER, codecData, nullptr);
        gst_buffer_unref(codecData);
    }
    const gboolean ok = gst_audio_encoder_set_output_format(enc, caps);
    gst_caps_unref(caps);
    if (!ok) {
        closeEncoder(self);
        return FALSE;
    }

    gst_audio_encoder_set_frame_samples_min(enc, kFrameSamples);
    gst_audio_encoder_set_frame_samples_max(enc, kFrameSamples);
    gst_audio_encoder_set_frame_max(enc, 1);
    gst_audio_encoder_set_hard_min(enc, FALSE);
    const GstClockTime latency = gst_util_uint64_scale_int(
        static_cast<guint64>(self->timing.heldBlocks) * kFrameSamples, GST_SECOND, rate);
    gst_audio_encoder_set_latency(enc, latency, latency);
    return TRUE;
}

// Hands one encoded frame downstream; it stands for up to a block of the
// input that has not been accounted yet.
GstFlowReturn pushFrame(GstNuboEnc *self, const unsigned char *data, int size) {
    GstAudioEncoder *enc = GST_AUDIO_ENCODER(self);
    GstBuffer *out = gst_audio_encoder_allocate_output_buffer(enc, static_cast<gsize>(size));
    if (!out) return GST_FLOW_ERROR;
    gst_buffer_fill(out, 0, data, static_cast<gsize>(size));
    const auto frameSamples = static_cast<guint64>(self->timing.frameSamples);
    const guint64 samples = std::min<guint64>(self->pendingSamples, frameSamples);
    self->pendingSamples -= samples;
    if (self->clipSamples != 0) {
        // The first frames only prime the decoder: their samples precede
        // the input.
        const guint64 clip = std::min(self->clipSamples, frameSamples);
        gst_buffer_add_audio_clipping_meta(out, GST_FORMAT_DEFAULT, clip, 0);
        self->clipSamples -= clip;
    }
    return gst_audio_encoder_finish_frame(enc, out, static_cast<gint>(samples));
}

// Encodes one call's worth of input (frames 0 = flush); pushes the frame the
// call returns, if any. *produced tells whether there was one.
GstFlowReturn encodeCall(GstNuboEnc *self, const void *pcm, uint32_t frames, bool *produced) {
    std::vector<unsigned char> out(
        std::max<size_t>(self->maxOutputBytes, 768u * static_cast<size_t>(self->channels)));
    const uint32_t samples = frames * static_cast<uint32_t>(self->channels);
    const int n = nuboEncEncode(self->handle, frames ? pcm : nullptr, samples, out.data(),
                                static_cast<int>(out.size()));
    *produced = n > 0;
    if (n < 0) {
        GST_ELEMENT_ERROR(self, STREAM, ENCODE, (nullptr),
                          ("the encoder failed on a block of samples"));
        return GST_FLOW_ERROR;
    }
    if (n == 0) return GST_FLOW_OK;
    return pushFrame(self, out.data(), n);
}

GstFlowReturn nuboencHandleFrame(GstAudioEncoder *enc, GstBuffer *buffer) {
    GstNuboEnc *self = GST_NUBOENC(enc);
    if (!self->handle) return GST_FLOW_NOT_NEGOTIATED;
    bool produced = false;
    if (!buffer) {
        // Drain: calls without samples return the frames still inside.
        GstFlowReturn ret = GST_FLOW_OK;
        do {
            ret = encodeCall(self, nullptr, 0, &produced);
        } while (ret == GST_FLOW_OK && produced);
        return ret;
    }

    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
    const size_t total = map.size / GST_AUDIO_INFO_BPS(gst_audio_encoder_get_audio_info(enc));
    const uint32_t frames = static_cast<uint32_t>(total / static_cast<size_t>(self->channels));
    const void *pcm = map.data;
    switch (self->format) {
    case GST_AUDIO_FORMAT_S32LE: {
        // The library takes the 24-bit value in the low bits of each word.
        self->ints->resize(total);
        const int32_t *in = reinterpret_cast<const int32_t *>(map.data);
        for (size_t i = 0; i < total; ++i) (*self->ints)[i] = in[i] >> 8;
        pcm = self->ints->data();
        break;
    }
    case GST_AUDIO_FORMAT_F32LE: {
        // The library's float scale is the 16-bit one.
        self->floats->resize(total);
        const float *in = reinterpret_cast<const float *>(map.data);
        for (size_t i = 0; i < total; ++i) (*self->floats)[i] = in[i] * 32768.0f;
        pcm = self->floats->data();
        break;
    }
    default:
        break;
    }
    self->pendingSamples += frames;
    const GstFlowReturn ret = encodeCall(self, pcm, frames, &produced);
    gst_buffer_unmap(buffer, &map);
    return ret;
}

void nuboencFlush(GstAudioEncoder *enc) {
    // A flush discards what the library holds: start a new instance with the
    // same format.
    GstNuboEnc *self = GST_NUBOENC(enc);
    if (!self->handle) return;
    GstAudioInfo *info = gst_audio_encoder_get_audio_info(enc);
    GstAudioInfo copy = *info;
    nuboencSetFormat(enc, &copy);
}

void nuboencSetProperty(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    GstNuboEnc *self = GST_NUBOENC(object);
    switch (id) {
    case PROP_BITRATE:
        self->bitrate = g_value_get_uint(value);
        break;
    case PROP_QUALITY:
        self->quality = g_value_get_uint(value);
        break;
    case PROP_PROFILE:
        self->profile = g_value_get_enum(value);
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
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
        break;
    }
}

void nuboencFinalize(GObject *object) {
    GstNuboEnc *self = GST_NUBOENC(object);
    closeEncoder(self);
    delete self->ints;
    delete self->floats;
    G_OBJECT_CLASS(gst_nuboenc_parent_class)->finalize(object);
}

} // namespace

static void gst_nuboenc_class_init(GstNuboEncClass *klass) {
    GObjectClass *gobjectClass = G_OBJECT_CLASS(klass);
    GstElementClass *elementClass = GST_ELEMENT_CLASS(klass);
    GstAudioEncoderClass *baseClass = GST_AUDIO_ENCODER_CLASS(klass);

    gobjectClass->set_property = nuboencSetProperty;
    gobjectClass->get_property = nuboencGetProperty;
    gobjectClass->finalize = nuboencFinalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        gobjectClass, PROP_BITRATE,
        g_param_spec_uint("bitrate", "Bitrate",
                          "Total bit rate in bit/s (0 = variable rate set by quality)", 0,
                          6 * 96000 * 8, kDefaultBitrate, flags));
    g_object_class_install_property(
        gobjectClass, PROP_QUALITY,
        g_param_spec_uint(
            "quality", "Quality",
            "Quality factor of the variable rate (bitrate 0); 100 is about 128 kbit/s of stereo "
            "under the perceptual engine",
            10, 500, kDefaultQuality, flags));
    g_object_class_install_property(gobjectClass, PROP_PROFILE,
                                    g_param_spec_enum("profile", "Profile", "AAC object type",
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

    gst_element_class_add_static_pad_template(elementClass, &sinkTemplate);
    gst_element_class_add_static_pad_template(elementClass, &srcTemplate);
    gst_element_class_set_static_metadata(
        elementClass, "nuboenc AAC audio encoder", "Codec/Encoder/Audio",
        "Encodes PCM to MPEG-4 AAC (Main, LC, LTP) with the nuboenc library", "nuboenc developers");

    baseClass->start = nuboencStart;
    baseClass->stop = nuboencStop;
    baseClass->set_format = nuboencSetFormat;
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
    self->bandwidth = kDefaultBandwidth;
    self->tns = kDefaultTns;
    self->midside = kDefaultMidSide;
    self->engine = kDefaultEngine;
    self->handle = nullptr;
    self->pendingSamples = 0;
    self->ints = new std::vector<int32_t>();
    self->floats = new std::vector<float>();
    GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}

static gboolean pluginInit(GstPlugin *plugin) {
    return gst_element_register(plugin, "nuboenc", GST_RANK_MARGINAL, GST_TYPE_NUBOENC);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nuboenc,
                  "AAC encoder built on the nuboenc library", pluginInit, NUBOENC_VERSION,
                  "unknown", "nuboenc", "nuboenc")
