// The nuboenc element: interleaved PCM in, AAC out (raw data blocks with
// their decoder configuration in codec_data, ADTS frames, or LOAS frames
// that carry the decoder configuration in band), built on GstAudioEncoder
// and the host layer over the library's public interface.
//
// What it shares with the command line, through the host layer: the layout
// plan (channel map and element flags), the decoder configuration, the
// default rates of the high-efficiency profiles, the calls that flush an
// instance, the ADTS framing of layouts that need a program config element,
// and the LOAS framing. Its own: the sink caps follow the profile (the property, or the
// one downstream's caps name); the first frames carry the decoder's delay,
// and the last of a drain the padding after the input, as clipping metas;
// after a drain or a flush, a new instance codes what follows.
#pragma once

#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include <cstdint>
#include <vector>

#include "host/adts_framing.h"
#include "host/encoder.h"
#include "host/latm.h"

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
    // Frames from one StreamMuxConfig to the next in LOAS output.
    guint loasConfigInterval;
    // Whether the profile was set: an unset one follows downstream's caps.
    gboolean profileSet;
    // Whether the quality was set: without a bitrate, high efficiency codes
    // its default rate unless it was.
    gboolean qualitySet;

    // Stream state.
    host::Encoder *encoder;
    GstAudioFormat format;
    host::FrameTiming timing;
    // Input samples per channel handed to the library whose frames have not
    // been pushed yet.
    guint64 pendingSamples;
    // Decoded samples still to clip from the start (the decoder's delay).
    guint64 clipSamples;
    // The settings the instance was configured with, for the instances
    // that follow it in the same format.
    host::EncoderSettings *settings;
    // Whether the instance has been given samples since it was opened: only
    // then has a drain frames to return.
    gboolean fed;
    // Whether a drain or a flush has finished the instance: the next samples
    // need a new one.
    gboolean finished;
    // Whether the element puts the library's raw data blocks into ADTS
    // frames itself (with `framing`), for a layout that ADTS describes only
    // with a program config element.
    gboolean ownFraming;
    host::AdtsFraming *framing;
    // LOAS output: the library's raw data blocks, coded into `scratch`
    // (allocated once, at the format), framed by `latm` into the output
    // buffer. Null for raw and ADTS output.
    host::LatmWriter *latm;
    std::vector<uint8_t> *scratch;
    // An output buffer a call left empty (no frame was due), for the next
    // call to write its frame into.
    GstBuffer *spare;
    // The input converted to the library's sample scales.
    std::vector<int32_t> *ints;
    std::vector<float> *floats;
};

GST_ELEMENT_REGISTER_DECLARE(nuboenc);

G_END_DECLS
