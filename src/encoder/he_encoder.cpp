#include "encoder/he_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "analysis/qmf_analysis.h"
#include "bitstream/channel_layout.h"
#include "core/bit_stream.h"
#include "core/encoder_instance.h"
#include "encoder/frame_entry.h"
#include "encoder/input_samples.h"
#include "encoder/instance_state.h"
#include "engine/perceptual/perceptual_engine.h"
#include "ps/ps_analysis.h"
#include "ps/ps_config.h"
#include "ps/ps_encoder.h"
#include "sbr/half_band_decimator.h"
#include "sbr/sbr_attack_detector.h"
#include "sbr/sbr_encoder.h"
#include "sbr/sbr_envelope.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_writer.h"

namespace {

constexpr int kHeFrameLength = 2 * kBlockLength; // input samples per frame
// Input is limited to the largest value of the 24-bit format read from its
// high bytes (48 dB above full scale): FFmpeg's floating-point decoder
// replicates bands of float input near +-32768000 into samples that are not
// finite (measured).
constexpr double kHeInputLimit = 8388608.0;
// The replication frames of the blocks in the core's pipeline, and of the
// block handed now.
constexpr int kFrameRing = frameDelayCalls() + 1;
// The core reads its channels in order.
constexpr std::array<uint32_t, kHeMaxChannels> inOrder() {
    std::array<uint32_t, kHeMaxChannels> map{};
    for (uint32_t c = 0; c < kHeMaxChannels; c++) map[c] = c;
    return map;
}
constexpr std::array<uint32_t, kHeMaxChannels> kCoreChannelMap = inOrder();
// Rows of the slot buffer: the two frames before and this frame. The
// envelopes of the frame a call sends cover 32 slots that start
// kEnvelopeStartSlot slots into the frame before: the core's transform
// delays the decoded core by one frame, the decimator by one slot, and a
// decoder applies a frame's envelopes kDecoderGridLag slots behind its
// analysis of the core (measured with bursts against FFmpeg's decoder with
// its gains unlimited: one slot less lets the envelope before an attack
// take in the attack's first slot, which such a decoder then copies in
// front of the attack). The rows after the frame's 32 are the look-ahead
// that the attack search and a trailing border past the frame read.
constexpr int kSlotRows = 3 * kQmfSlotsPerFrame;
constexpr int kDecimatorSlots = 1;
constexpr int kDecoderGridLag = 9;
constexpr int kEnvelopeStartSlot = kDecimatorSlots - kDecoderGridLag;
constexpr int kEnvelopeFirstRow = kQmfSlotsPerFrame + kEnvelopeStartSlot;
static_assert(kHalfBandDelay == kDecimatorSlots * kQmfSlotLength,
              "the envelope grid follows the decimator's delay");
static_assert(kEnvelopeFirstRow >= 1, "the measures read the slot before the envelope");
static_assert(kEnvelopeFirstRow >= 2 * kSbrAttackHistory &&
                  kEnvelopeFirstRow + 2 * (kSbrTimeSlots + kSbrLargestOverhang + 1) <= kSlotRows,
              "the attack search and a trailing border past the frame read slots analysed");
// The stereo values of a frame are measured this many slots after its
// replication envelopes: a decoder moves to each stereo envelope's values
// across the envelope, reaching them at its end (measured with pans that
// alternate between the sides against FFmpeg's decoder).
constexpr int kStereoGridLead = 8;
constexpr int kStereoFirstRow = kEnvelopeFirstRow + kStereoGridLead;
static_assert(kHeStereoRows == kSlotRows && kHeStereoFrameLength == kHeFrameLength,
              "the stereo pair's slots line up with the mono channel's");
static_assert(kStereoFirstRow + kQmfSlotsPerFrame + kPsHybridReach <= kSlotRows,
              "the hybrid split of the last stereo slot reads slots analysed");
static_assert(kStereoFirstRow >= kPsHybridReach, "and of the first");

static_assert(kHeMaxChannels <= kSbrMaxChannels, "the replication describes every channel");

// Rows of the buffers the window of kSlotRows slides through (see
// advanceQmfRows): three spare frames, as for the stereo pair.
constexpr int kSlotCapacity = kSlotRows + 3 * kQmfSlotsPerFrame;

// A channel's input on its way to the core and to the replication: the
// frame being collected, the decimator and the QMF slots.
struct HeChannel {
    QmfState qmf;
    HalfBandDecimator decimator;
    double re[kSlotCapacity][kQmfBands];
    double im[kSlotCapacity][kQmfBands];
    int firstRow;                 // of the window of kSlotRows in re and im
    double input[kHeFrameLength]; // the frame being collected
};

} // namespace

struct HeEncoder {
    EncoderInstance *core;
    SbrEncoder sbr;
    QmfTables qmfTables;
    HeChannel channels[kHeMaxChannels];
    float coreBlock[kHeMaxChannels * kBlockLength];
    SbrElementFrame ring[kFrameRing][kHeMaxChannels];
    uint64_t inputSamples; // samples per channel the host has given
    uint64_t framesOut;    // frames returned to the host
    int collected;         // samples per channel in the frame being collected
    uint32_t coreCalls;    // frames handed to the core (replication frames made)
    uint32_t headerPeriod; // frames between headers
    int pendingBlocks;     // flush: blocks still to hand to the core
    bool flushing, finished;
    bool ps; // objectType 29: one coded channel, the stereo image in stereo
    HeStereo stereo;
};

namespace {

bool rateSupported(uint32_t rate) {
    return rate == 22050 || rate == 24000 || rate == 32000 || rate == 44100 || rate == 48000;
}

// The rate is given per input channel; with parametric stereo the one coded
// channel carries the rate of both.
uint32_t codedShare(const EncoderConfig *config) {
    return config->objectType == kHeV2ObjectType ? kHeV2Channels : 1;
}

bool combinationSupported(const EncoderInstance *inst, const EncoderConfig *config) {
    const bool channelsFit = config->objectType == kHeV2ObjectType
                                 ? inst->channelCount == kHeV2Channels
                                 : inst->channelCount <= kHeMaxChannels;
    return config->mpegVersion == NUBOENC_MPEG4 && channelsFit && rateSupported(inst->sampleRate) &&
           static_cast<uint64_t>(config->bitRate) * codedShare(config) <=
               MaxBitrate(inst->sampleRate / 2) &&
           inputFormatSupported(config->inputFormat) &&
           (config->outputFormat == NUBOENC_OUTPUT_RAW ||
            config->outputFormat == NUBOENC_OUTPUT_ADTS);
}

// Channels the core and the replication code: one (the downmix) with
// parametric stereo.
uint32_t codedChannels(const EncoderInstance *inst) {
    return inst->he->ps ? 1 : inst->channelCount;
}

HeEncoder *openHe(EncoderInstance *inst, bool ps) {
    HeEncoder *he = static_cast<HeEncoder *>(std::calloc(1, sizeof(HeEncoder)));
    if (he == nullptr) return nullptr;
    he->ps = ps;
    he->core = openLcEncoder(inst->sampleRate / 2, ps ? 1 : inst->channelCount);
    if (he->core == nullptr || !reserveStagingBlocks(he->core)) {
        if (he->core != nullptr) closeLcEncoder(he->core);
        std::free(he);
        return nullptr;
    }
    buildQmfTables(&he->qmfTables);
    for (uint32_t c = 0; c < inst->channelCount; c++) {
        resetQmfState(&he->channels[c].qmf);
        initHalfBandDecimator(&he->channels[c].decimator);
    }
    resetHeStereo(&he->stereo);
    // Half a second, so that decoding can start within the stream.
    he->headerPeriod = NUBOENC_HE_HEADER_FRAMES(inst->sampleRate);
    return he;
}

// The core's configuration: Low Complexity with the perceptual engine, up to
// the crossover, at the whole stream's rate (the replication data comes out
// of the core's frames).
int configureCore(EncoderInstance *inst, const EncoderConfig *config) {
    HeEncoder *he = inst->he;
    EncoderConfig *core = &he->core->config;
    core->mpegVersion = NUBOENC_MPEG4;
    core->objectType = NUBOENC_LOW;
    core->allowMidSide = config->allowMidSide;
    // A stream already begun keeps its elements: the replication frames in
    // the core's pipeline were described for them.
    if (he->coreCalls == 0) core->useLfe = config->useLfe;
    core->useTns = config->useTns;
    core->bitRate = config->bitRate * codedShare(config);
    core->bandWidth = static_cast<uint32_t>(
        he->sbr.bands.kx * static_cast<double>(inst->sampleRate) / (2 * kQmfBands));
    core->quantQuality = config->quantQuality;
    core->outputFormat = config->outputFormat;
    core->psyModelIndex = kPerceptualEngineIndex;
    core->inputFormat = NUBOENC_INPUT_FLOAT;
    core->blockControl = config->blockControl;
    for (int i = 0; i < kMaxChannels; i++) core->channelMap[i] = static_cast<uint32_t>(i);
    return configureLcEncoder(he->core, core);
}

} // namespace

bool heObjectType(uint32_t objectType) {
    return objectType == kHeObjectType || objectType == kHeV2ObjectType;
}

bool heActive(const EncoderInstance *inst) {
    return inst->he != nullptr && heObjectType(inst->config.objectType);
}

uint32_t heCodedObjectType(const EncoderInstance *inst) {
    return inst->he->ps ? kHeV2ObjectType : kHeObjectType;
}

int configureHe(EncoderInstance *inst, EncoderConfig *config) {
    if (!combinationSupported(inst, config)) return 0;
    const uint32_t rate =
        codedShare(config) *
        (config->bitRate != 0 ? config->bitRate
                              : static_cast<uint32_t>(rateForQuality(config->quantQuality) / 2));
    const bool ps = config->objectType == kHeV2ObjectType;
    SbrHeader header;
    SbrBands bands;
    const int fs = static_cast<int>(inst->sampleRate);
    if (!chooseSbrHeader(fs, rate, config->bandWidth, ps, &header) ||
        !buildSbrBands(fs, header, &bands))
        return 0;
    // Parametric stereo and plain replication code different channel
    // counts: a wrapper of the other kind is replaced before the stream
    // begins (the host interface refuses the change after its first call).
    if (inst->he != nullptr && inst->he->ps != ps) {
        if (inst->he->coreCalls != 0) return 0;
        closeHe(inst);
    }
    if (inst->he == nullptr) {
        inst->he = openHe(inst, ps);
        if (inst->he == nullptr) return 0;
        setHeChannelElements(inst, inst->elementFlags);
    }
    // A stream already begun keeps its layout; the rate and quality change.
    if (inst->he->coreCalls == 0) setSbrLayout(&inst->he->sbr, fs, header, bands);
    // A core whose model restart ran out of memory refuses to encode; so
    // does the configuration.
    if (configureCore(inst, config) != 1 || !psyStateAllocated(inst->he->core)) return 0;
    const EncoderConfig *core = &inst->he->core->config;
    EncoderConfig &own = inst->config;
    own.bitRate = config->bitRate;
    own.quantQuality = config->quantQuality = core->quantQuality;
    own.psyModelIndex = config->psyModelIndex = kPerceptualEngineIndex;
    own.bandWidth = config->bandWidth =
        static_cast<uint32_t>(inst->he->sbr.bands.k2 * static_cast<double>(fs) / (2 * kQmfBands));
    if (config != &own) std::memmove(own.channelMap, config->channelMap, sizeof own.channelMap);
    releaseUnusedStages(inst); // the core codes
    return 1;
}

void closeHe(EncoderInstance *inst) {
    if (inst->he == nullptr) return;
    closeLcEncoder(inst->he->core);
    std::free(inst->he);
    inst->he = nullptr;
}

void setHeChannelElements(EncoderInstance *inst, uint32_t flags) {
    if (inst->he != nullptr) setElementFlags(inst->he->core, flags);
}

namespace {

// Reads one call's samples of every channel into the second half or the
// first half of the frame being collected; missing samples are silence.
void collectInput(EncoderInstance *inst, const void *input, uint32_t samples) {
    HeEncoder *he = inst->he;
    const uint32_t n = inst->channelCount;
    const uint32_t m = samples / n;
    for (uint32_t c = 0; c < n; c++) {
        double *to = (he->ps ? he->stereo.input[c] : he->channels[c].input) + he->collected;
        uint32_t slot = inst->config.channelMap[c];
        if (slot >= n) slot = c; // a map entry outside the input
        convertInput(input, inst->config.inputFormat, slot, n, m, to);
        for (uint32_t j = 0; j < m; j++) to[j] = std::clamp(to[j], -kHeInputLimit, kHeInputLimit);
        std::fill(to + m, to + kBlockLength, 0.0);
    }
    he->collected += kBlockLength;
}

// Halves the frame of every channel into the core's interleaved block and
// analyses it into QMF slots (the previous frame's slots move down a frame).
void analyseFrame(EncoderInstance *inst) {
    HeEncoder *he = inst->he;
    const uint32_t n = codedChannels(inst);
    if (he->ps)
        analyseHeStereo(&he->stereo, &he->qmfTables, he->sbr.bands.kx, he->channels[0].input);
    double core[kBlockLength];
    for (uint32_t c = 0; c < n; c++) {
        HeChannel &ch = he->channels[c];
        decimateHalfBand(&ch.decimator, ch.input, kHeFrameLength, core);
        for (int j = 0; j < kBlockLength; j++)
            he->coreBlock[j * n + c] = static_cast<float>(core[j]);
        constexpr int kNewest = kSlotRows - kQmfSlotsPerFrame;
        ch.firstRow = advanceQmfRows(ch.re, ch.im, ch.firstRow, kSlotRows, kSlotCapacity,
                                     kQmfSlotsPerFrame);
        qmfAnalyse(&he->qmfTables, &ch.qmf, ch.input, kQmfSlotsPerFrame,
                   ch.re + ch.firstRow + kNewest, ch.im + ch.firstRow + kNewest);
    }
    if (he->ps) {
        HeChannel &mono = he->channels[0];
        downmixHeReplicatedBand(he->stereo, he->sbr.bands.kx, mono.re + mono.firstRow,
                                mono.im + mono.firstRow);
    }
}

// The replication frame of every element from the slots just analysed.
void describeFrame(EncoderInstance *inst, SbrElementFrame *frames) {
    HeEncoder *he = inst->he;
    const int n = static_cast<int>(codedChannels(inst));
    // The elements the core codes: its own record holds the LFE choice of the
    // last configuration, whatever the host wrote into this record since.
    const EncoderInstance *core = he->core;
    // The wrapper's channels only: clearing the layout of every channel the
    // library carries took 2 % of HE-AAC v2's instructions.
    ChannelElement elements[kHeMaxChannels];
    std::memset(elements, 0, sizeof elements);
    assignChannelElements(elements, n, static_cast<int>(core->config.useLfe), core->elementFlags);
    SbrSlots slots[kHeMaxChannels];
    for (int c = 0; c < n; c++) {
        const HeChannel &ch = he->channels[c];
        slots[c] = {ch.re + ch.firstRow, ch.im + ch.firstRow, kEnvelopeFirstRow};
    }
    describeSbrFrame(&he->sbr, slots, elements, n, he->coreCalls % he->headerPeriod == 0, frames);
    if (he->ps) describeHeStereo(&he->stereo, kStereoFirstRow, &frames[0]);
}

// Silences every channel's collected frame from sample `from` on.
void silenceInput(EncoderInstance *inst, int from) {
    for (double *input : inst->he->stereo.input)
        std::fill(input + from, input + kHeFrameLength, 0.0);
    for (uint32_t c = 0; c < inst->channelCount; c++)
        std::fill(inst->he->channels[c].input + from, inst->he->channels[c].input + kHeFrameLength,
                  0.0);
}

// Hands one frame to the core: the collected frame (block) or, once the
// blocks have run out, a call without samples. Returns the core's result.
int stepCore(EncoderInstance *inst, bool block, unsigned char *output, int bufferSize) {
    HeEncoder *he = inst->he;
    analyseFrame(inst);
    describeFrame(inst, he->ring[he->coreCalls % kFrameRing]);
    // The core writes the frame of the block handed frameDelayCalls() calls
    // ago, which the replication frame described then extends.
    const uint32_t delay = frameDelayCalls();
    const FrameExtension extension =
        sbrFrameExtension(he->ring[(he->coreCalls + kFrameRing - delay) % kFrameRing]);
    const bool extended = he->coreCalls >= delay;
    he->coreCalls++;
    const FrameInput input = {block ? he->coreBlock : nullptr,
                              block ? codedChannels(inst) * kBlockLength : 0, NUBOENC_INPUT_FLOAT,
                              kCoreChannelMap.data()};
    return encodeFrame(*he->core, input, extended ? &extension : nullptr, {output, bufferSize});
}

// The frames that hold the last input sample, kHeDecoderDelay late.
uint64_t framesNeeded(const HeEncoder *he) {
    return (he->inputSamples + kHeDecoderDelay + kHeFrameLength - 1) / kHeFrameLength;
}

// The flush's first call hands the core the partly collected frame and one
// frame of silence (which carries the delay of the decimator and the
// decoder's filter banks).
void startFlush(EncoderInstance *inst) {
    HeEncoder *he = inst->he;
    he->flushing = true;
    he->pendingBlocks = (he->collected > 0 ? 1 : 0) + 1;
    silenceInput(inst, he->collected);
    he->collected = 0;
}

// A flush call: each returns the next frame, then the core's own flush.
int flushHe(EncoderInstance *inst, unsigned char *output, int bufferSize) {
    HeEncoder *he = inst->he;
    if (!he->flushing) startFlush(inst);
    while (!he->finished && he->framesOut < framesNeeded(he)) {
        const bool block = he->pendingBlocks > 0;
        if (block) he->pendingBlocks--;
        const int bytes = stepCore(inst, block, output, bufferSize);
        silenceInput(inst, 0); // whatever follows is silence
        if (bytes > 0) he->framesOut++;
        if (bytes != 0) return bytes;
        // The core's own flush ends with a call that returns nothing (its
        // first calls return nothing too, while its pipeline fills).
        if (flushEnded(*he->core)) he->finished = true;
    }
    return 0;
}

// Whether the core's frame of the step that brings its calls to `calls`
// fits the buffer, extended by the replication frame described
// frameDelayCalls() steps before.
bool coreFrameFits(EncoderInstance *inst, uint32_t calls, int bufferSize) {
    HeEncoder *he = inst->he;
    const FrameExtension extension =
        sbrFrameExtension(he->ring[(calls + kFrameRing - frameDelayCalls()) % kFrameRing]);
    return frameFits(*he->core, calls + 1, &extension, bufferSize);
}

// The flush of a stream whose core has not been called: the frame the call
// returns is extended by the replication frame of the call's first step,
// which is described on a copy of the wrapper. True when the buffer holds
// that frame (and when memory for the copy runs out: the call goes on as
// it would without the check).
bool firstFlushFrameFits(EncoderInstance *inst, int bufferSize) {
    HeEncoder *he = inst->he;
    HeEncoder *ahead = static_cast<HeEncoder *>(std::malloc(sizeof(HeEncoder)));
    if (ahead == nullptr) return true;
    std::memcpy(static_cast<void *>(ahead), he, sizeof(HeEncoder));
    inst->he = ahead;
    startFlush(inst);
    analyseFrame(inst);
    describeFrame(inst, ahead->ring[0]);
    inst->he = he;
    const FrameExtension extension = sbrFrameExtension(ahead->ring[0]);
    const bool fits = frameFits(*he->core, frameDelayCalls() + 1, &extension, bufferSize);
    std::free(ahead);
    return fits;
}

// True when the buffer holds the frame that the call returns (or none is
// due): a flush call steps the core until its first frame, or its next.
bool flushFrameFits(EncoderInstance *inst, int bufferSize) {
    HeEncoder *he = inst->he;
    if (he->finished || he->framesOut >= framesNeeded(he)) return true;
    const uint32_t delay = frameDelayCalls();
    if (he->coreCalls == 0) return firstFlushFrameFits(inst, bufferSize);
    if (he->coreCalls < delay) return coreFrameFits(inst, delay, bufferSize);
    const bool block = he->flushing ? he->pendingBlocks > 0 : true;
    return !frameDue(*he->core, block) || coreFrameFits(inst, he->coreCalls, bufferSize);
}

// True when the buffer holds the frame that a call with samples returns (or
// none is due): every second block completes a frame for the core.
bool blockFrameFits(EncoderInstance *inst, int bufferSize) {
    HeEncoder *he = inst->he;
    if (he->collected + kBlockLength < kHeFrameLength || !frameDue(*he->core, true)) return true;
    return coreFrameFits(inst, he->coreCalls, bufferSize);
}

bool heCallServable(const EncoderInstance *inst, const void *input, uint32_t samples,
                    const unsigned char *output, int bufferSize) {
    const EncoderConfig &cfg = inst->config;
    // A configuration call that ran out of memory leaves the core's model
    // without its buffers.
    return callArgumentsServable(cfg.inputFormat, cfg.outputFormat, inst->channelCount, input,
                                 samples, output, bufferSize) &&
           cfg.mpegVersion == NUBOENC_MPEG4 && psyStateAllocated(inst->he->core);
}

} // namespace

int encodeHe(EncoderInstance *inst, const void *input, uint32_t samples, unsigned char *output,
             int bufferSize) {
    if (!heCallServable(inst, input, samples, output, bufferSize)) return -1;
    HeEncoder *he = inst->he;
    // A call whose frame the buffer might not hold is refused before it
    // changes anything, so that the host can make it again with a larger
    // buffer.
    if (samples == 0) {
        if (!flushFrameFits(inst, bufferSize)) return -1;
        inst->frameCount++;
        inst->flushCount++;
        return flushHe(inst, output, bufferSize);
    }
    // Samples after the flush has begun would not be coded: the call is
    // refused.
    if (he->flushing || !blockFrameFits(inst, bufferSize)) return -1;
    inst->frameCount++;
    collectInput(inst, input, samples);
    he->inputSamples += samples / inst->channelCount;
    if (he->collected < kHeFrameLength) return 0;
    he->collected = 0;
    const int bytes = stepCore(inst, true, output, bufferSize);
    if (bytes > 0) he->framesOut++;
    return bytes;
}

HeProgress heProgress(const EncoderInstance *inst) {
    const HeEncoder *he = inst->he;
    return {he->collected, he->coreCalls,        he->inputSamples,    he->framesOut,
            he->flushing,  he->core->frameCount, he->core->flushCount};
}

const double *heLastBlock(const EncoderInstance *inst, uint32_t channel) {
    const HeEncoder *he = inst->he;
    // The second block of a frame hands the frame on and starts the next.
    const int offset =
        he->collected == 0 ? kHeFrameLength - kBlockLength : he->collected - kBlockLength;
    return (he->ps ? he->stereo.input[channel] : he->channels[channel].input) + offset;
}

int heDecoderSpecificInfo(EncoderInstance *inst, unsigned char **buffer, uint32_t *bufferSize) {
    const EncoderInstance *core = inst->he->core;
    if (inst->he->ps) {
        const int length = psAudioSpecificConfigBytes();
        *bufferSize = static_cast<uint32_t>(length);
        *buffer = static_cast<unsigned char *>(std::calloc(length, 1));
        if (*buffer == nullptr) return -3;
        BitStream stream;
        startBitStream(&stream, length, *buffer);
        writePsAudioSpecificConfig(core->sampleRateIndex, GetSRIndex(inst->sampleRate), &stream);
        return 0;
    }
    ChannelLayout layout;
    describeChannelLayout(core, &layout);
    const int length = heAudioSpecificConfigBytes(core, &layout);
    *bufferSize = static_cast<uint32_t>(length);
    *buffer = static_cast<unsigned char *>(std::calloc(length, 1));
    if (*buffer == nullptr) return -3;
    BitStream stream;
    startBitStream(&stream, length, *buffer);
    writeHeAudioSpecificConfig(core, GetSRIndex(inst->sampleRate), &layout, &stream);
    return 0;
}
