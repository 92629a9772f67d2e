// The whole state of one encoded stream; the host's handle points to it.
#pragma once

#include <cstdint>

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "core/constants.h"
#include "core/fft_tables.h"
#include "core/frame_extension.h"
#include "core/psy_state.h"
#include "core/quantizer_tables.h"
#include "core/sample_rate_table.h"
#include "nuboenc.h"

// The object types this encoder codes: Main, Low Complexity, LTP.
inline bool objectTypeSupported(uint32_t objectType) {
    return objectType == NUBOENC_MAIN || objectType == NUBOENC_LOW || objectType == NUBOENC_LTP;
}

struct CodingEngine;     // the steps of a coding engine (engine)
struct PerceptualEngine; // the perceptual coding engine's state (src/engine/perceptual)
struct LtpLagSearch;     // the LTP lag search's tables and work space (tools)
struct HeEncoder;        // the high-efficiency wrapper's state (encoder)

// The fields the frame pipeline's per-call set-ups last ran with: the TNS
// limits and the channels' elements are set up again only when a field they
// read has changed (a configuration, which sets up the TNS limits itself,
// clears that mark).
struct FrameSetUp {
    bool tnsLimitsSet;
    uint32_t tnsObjectType;
    uint32_t tnsMpegVersion;
    bool elementsAssigned;
    uint32_t elementsUseLfe;
    uint32_t elementsFlags;
};

struct EncoderInstance {
    uint32_t channelCount;
    uint32_t sampleRate;
    int32_t sampleRateIndex;
    int32_t frameBytes;  // length of the frame being written, header included
    uint32_t frameCount; // nuboEncEncode calls so far
    uint32_t flushCount; // calls without samples so far
    const SampleRateInfo *rateInfo;
    double *stageBuffer0[kMaxChannels]; // oldest staged block
    double *stageBuffer1[kMaxChannels];
    double *stageBuffer2[kMaxChannels];
    double *stageBuffer3[kMaxChannels]; // newest staged block
    double *ltpHistory[kMaxChannels];   // 2048: the two blocks being transformed
    double *sineLongWindow;
    double *sineShortWindow;
    double *kbdLongWindow;
    double *kbdShortWindow;
    double *spectrum[kMaxChannels]; // 2048 per channel
    double *overlap[kMaxChannels];  // 1024 per channel
    ChannelCoder coders[kMaxChannels];
    ChannelElement elements[kMaxChannels];
    PsyChannelState psyChannels[kMaxChannels];
    PsyGlobalState psyGlobal;
    EncoderConfig config;
    // The record as the last configuration or coding call left it: once a
    // call has coded, its object type gives the stream's kind, which later
    // configurations keep.
    EncoderConfig streamConfig;
    const PsyModel *psyModel;
    const CodingEngine *engine; // selected by the configuration (classic at open)
    QuantizerTables quantTables;
    FftTables fftTables;
    int32_t bitBalance;           // sum over frames of (bits produced - bits targeted)
    PerceptualEngine *perceptual; // allocated at open
    LtpLagSearch *ltpLagSearch;   // allocated at open, shared by the channels
    int adtsBufferFullness;       // written in every ADTS header
    uint32_t elementFlags;        // NUBOENC_ELEMENTS_* (nuboEncSetChannelElements)
    FrameSetUp frameSetUp;
    // Spectral band replication: the wrapper that codes objectType 5 around
    // a core instance at half the rate (null otherwise).
    HeEncoder *he;
    // The stages' buffers are released (the outer instance of a
    // high-efficiency stream), or a Main, LC or LTP configuration has
    // changed the stages since open.
    bool stagesReleased;
    bool stagesConfigured;
    // What the frame being coded carries after its channel elements (null:
    // nothing), which the frame counts include.
    const FrameExtension *extension;
    // The size in bytes the frame being coded is padded up to with fill
    // elements (0: no padding), set by the engine before the frame is
    // counted for the last time; the frame counts include the padding.
    int32_t paddedFrameBytes;
    // Scratch for the frame writer: the channels of the frames of silence
    // whose size a call checks its buffer against before it begins.
    ChannelCoder silentCoders[2];
};
