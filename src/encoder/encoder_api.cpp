// The host interface around an encoder instance: version, open, configuration,
// decoder configuration and close. The per-frame call is in frame_pipeline.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "analysis/fft.h"
#include "bitstream/channel_layout.h"
#include "core/bit_stream.h"
#include "core/encoder_instance.h"
#include "encoder/he_encoder.h"
#include "encoder/instance_state.h"
#include "encoder/lc_encoder.h"
#include "engine/engine.h"

namespace {

const char kVersionText[] = "1.28";
const char kBannerText[] = "nuboenc 1.28, an MPEG-2/MPEG-4 AAC encoder (Main, Low Complexity, LTP)";

// Limits of the bandwidth taken: kSmallestBandwidth up to half the rate.
constexpr uint32_t kSmallestBandwidth = 100;

// Debugging check of the output format; names the condition the way the
// C library's assertion would.
void assertOutputFormat(uint32_t outputFormat) {
#ifndef NDEBUG
    if (outputFormat != 0 && outputFormat != 1) {
        std::fprintf(
            stderr, "frame:142: nuboEncSetConfiguration: Assertion `(hEncoder->config.outputFormat "
                    "== 0) || (hEncoder->config.outputFormat == 1)' failed.\n");
        std::abort();
    }
#else
    (void)outputFormat;
#endif
}

// The block model of the engine a configuration selects, from a fresh state.
void restartPsyModel(EncoderInstance *inst, const CodingEngine *engine) {
    const SampleRateInfo *r = inst->rateInfo;
    const int n = static_cast<int>(inst->channelCount);
    inst->psyModel->endModel(&inst->psyGlobal, inst->psyChannels, n);
    inst->psyModel = engine->model;
    inst->psyModel->initModel(&inst->psyGlobal, inst->psyChannels, n, inst->sampleRate,
                              r->longWidths, r->longBandCount, r->shortWidths, r->shortBandCount);
}

// The configuration of a new instance.
void setDefaultConfiguration(EncoderConfig &cfg, uint32_t sampleRate) {
    cfg.version = NUBOENC_CFG_VERSION;
    cfg.name = kVersionText;
    cfg.banner = kBannerText;
    cfg.mpegVersion = NUBOENC_MPEG4;
    cfg.objectType = NUBOENC_LTP;
    cfg.allowMidSide = 1;
    cfg.useLfe = 1;
    cfg.useTns = 0;
    cfg.bitRate = 0;
    cfg.bandWidth = defaultBandwidth(sampleRate);
    cfg.quantQuality = kDefaultQuality;
    cfg.outputFormat = NUBOENC_OUTPUT_ADTS;
    cfg.psyModelList = kPsyModelList;
    cfg.psyModelIndex = 0;
    cfg.inputFormat = NUBOENC_INPUT_32BIT;
    cfg.blockControl = NUBOENC_BLOCKS_AUTO;
    for (int i = 0; i < kMaxChannels; i++) cfg.channelMap[i] = static_cast<uint32_t>(i);
}

// Resets every channel's coder and allocates its LTP time buffer; false when
// memory runs out.
bool setUpChannels(EncoderInstance *inst) {
    bool allocated = true;
    for (uint32_t i = 0; i < inst->channelCount; i++) {
        ChannelCoder &c = inst->coders[i];
        c.windowShape = 0;
        c.prevWindowShape = 0;
        c.blockType = ONLY_LONG_SEQUENCE;
        c.groupCount = 1;
        c.groupLengths[0] = 1;
        c.pred.maxPredBands = GetMaxPredSfb(inst->sampleRateIndex);
        inst->ltpHistory[i] = static_cast<double *>(std::calloc(2 * kBlockLength, sizeof(double)));
        inst->stageBuffer0[i] = inst->stageBuffer1[i] = inst->stageBuffer2[i] = nullptr;
        if (!inst->ltpHistory[i]) allocated = false;
    }
    return allocated;
}

// Sets up the stages in order: FFT (with the tables of every size), the
// psychoacoustic model, filter bank, LTP, prediction, quantizer and codeword
// buffers. False when the FFT tables could not be built.
bool setUpStages(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    const int n = static_cast<int>(inst->channelCount);
    fft_initialize(&inst->fftTables);
    const bool fftTablesBuilt = fftHasTables(&inst->fftTables);
    inst->psyModel->initModel(&inst->psyGlobal, inst->psyChannels, n, inst->sampleRate,
                              r->longWidths, r->longBandCount, r->shortWidths, r->shortBandCount);
    FilterBankInit(inst);
    LtpInit(inst);
    PredInit(inst);
    AACQuantizeInit(inst->coders, n, &inst->quantTables);
    HuffmanInit(inst->coders, n);
    return fftTablesBuilt;
}

// True when every buffer of the stages' set-up is in place.
bool stagesAllocated(const EncoderInstance *inst) {
    if (!inst->sineLongWindow || !inst->sineShortWindow || !inst->kbdLongWindow ||
        !inst->kbdShortWindow || !inst->quantTables.pow43 || !inst->quantTables.quantAdjust ||
        !psyStateAllocated(inst) || !inst->ltpLagSearch)
        return false;
    for (uint32_t i = 0; i < inst->channelCount; i++) {
        const ChannelCoder &c = inst->coders[i];
        if (!inst->spectrum[i] || !inst->overlap[i] || !c.codewordValues || !c.codewordLengths ||
            !c.requantized || !c.ltp.history || !c.ltp.predictedSpectrum || !c.ltp.reconTime ||
            !c.ltp.reconOverlap)
            return false;
    }
    return true;
}

// Frees every buffer of the stages (what openStages allocates and the
// staging blocks); the End calls leave their pointers null.
void closeStages(EncoderInstance *inst) {
    const int n = static_cast<int>(inst->channelCount);
    inst->psyModel->endModel(&inst->psyGlobal, inst->psyChannels, n);
    FilterBankEnd(inst);
    LtpEnd(inst);
    AACQuantizeEnd(inst->coders, n, &inst->quantTables);
    HuffmanEnd(inst->coders, n);
    fft_terminate(&inst->fftTables);
    closeEngines(inst);
    for (double **slot : {inst->ltpHistory, inst->stageBuffer0, inst->stageBuffer1,
                          inst->stageBuffer2, inst->stageBuffer3})
        for (int i = 0; i < n; i++) {
            std::free(slot[i]);
            slot[i] = nullptr;
        }
}

// Allocates the stages' buffers and sets them up as open leaves them (the
// coders' settings that depend on the configuration aside). False when
// memory runs out, with nothing left allocated.
bool openStages(EncoderInstance *inst) {
    const bool channelsAllocated = setUpChannels(inst);
    const bool tablesBuilt = setUpStages(inst);
    const bool enginesOpened = openEngines(inst);
    if (channelsAllocated && tablesBuilt && enginesOpened && stagesAllocated(inst)) return true;
    closeStages(inst);
    return false;
}

// The fields every configuration takes, whether it is then refused or not.
void takeCommonFields(EncoderConfig &inst, const EncoderConfig *config) {
    inst.allowMidSide = config->allowMidSide;
    inst.useLfe = config->useLfe;
    inst.useTns = config->useTns;
    inst.objectType = config->objectType;
    inst.mpegVersion = config->mpegVersion;
    inst.inputFormat = config->inputFormat;
    inst.blockControl = config->blockControl;
}

} // namespace

bool psyStateAllocated(const EncoderInstance *inst) {
    if (!inst->psyGlobal.hannWindow) return false;
    for (uint32_t i = 0; i < inst->channelCount; i++) {
        const PsyChannelState &p = inst->psyChannels[i];
        if (!p.prevBlock || !p.energyHistory) return false;
        for (int age = 0; age < 4; age++)
            for (int w = 0; w < kShortWindows; w++)
                if (!p.energyHistory->energy[age][w]) return false;
    }
    return true;
}

extern "C" int nuboEncGetVersion(const char **name, const char **banner) {
    if (name) *name = kVersionText;
    if (banner) *banner = kBannerText;
    return NUBOENC_CFG_VERSION;
}

extern "C" nuboEncHandle nuboEncOpen(uint32_t sampleRate, uint32_t numChannels,
                                     uint32_t *inputSamples, uint32_t *maxOutputBytes) {
    // More channels than distinct element tags can carry would give a
    // stream that no decoder can take apart.
    if (numChannels == 0 || numChannels > kMaxCodedChannels || sampleRate < 2) return nullptr;
    if (inputSamples) *inputSamples = numChannels * kBlockLength;
    if (maxOutputBytes) *maxOutputBytes = numChannels * kMaxBytesPerChannel;
    return openLcEncoder(sampleRate, numChannels);
}

LcEncoder *openLcEncoder(uint32_t sampleRate, uint32_t channels) {
    EncoderInstance *inst = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
    if (inst == nullptr) return nullptr;

    inst->sampleRate = sampleRate;
    inst->channelCount = channels;
    inst->sampleRateIndex = GetSRIndex(sampleRate);
    inst->frameCount = 0;
    inst->flushCount = 0;

    setDefaultConfiguration(inst->config, sampleRate);
    inst->engine = engineForModel(inst->config.psyModelIndex);
    inst->psyModel = inst->engine->model;
    inst->quantTables.quality = static_cast<double>(kDefaultQuality);

    inst->rateInfo = &kSampleRateTable[inst->sampleRateIndex];

    inst->adtsBufferFullness = kVariableRateFullness;

    TnsInit(inst);
    if (!openStages(inst)) {
        std::free(inst);
        return nullptr;
    }
    return inst;
}

void releaseUnusedStages(EncoderInstance *inst) {
    if (inst->stagesReleased || inst->stagesConfigured || inst->frameCount != 0) return;
    closeStages(inst);
    inst->stagesReleased = true;
}

bool holdStages(EncoderInstance *inst) {
    if (!inst->stagesReleased) return true;
    if (!openStages(inst)) return false;
    inst->stagesReleased = false;
    // The stages come back as open set them up, and so does the engine that
    // goes with them: the high-efficiency configuration selected the core's.
    inst->engine = &kClassicEngine;
    return true;
}

extern "C" EncoderConfig *nuboEncGetCurrentConfiguration(nuboEncHandle hEncoder) {
    return hEncoder ? &hEncoder->config : nullptr;
}

namespace {

// Takes a Main, Low Complexity or LTP configuration or refuses it.
int takeLcConfiguration(LcEncoder *hEncoder, EncoderConfig *config) {
    EncoderConfig &inst = hEncoder->config;
    takeCommonFields(inst, config);

    // An unknown output format is refused without being taken, so the stream
    // keeps the framing the host asked for before.
    assertOutputFormat(config->outputFormat);
    if (config->outputFormat != NUBOENC_OUTPUT_RAW && config->outputFormat != NUBOENC_OUTPUT_ADTS)
        return 0;
    inst.outputFormat = config->outputFormat;

    if (inst.inputFormat != NUBOENC_INPUT_16BIT && inst.inputFormat != NUBOENC_INPUT_32BIT &&
        inst.inputFormat != NUBOENC_INPUT_FLOAT)
        return 0;
    if (inst.objectType == NUBOENC_SSR) return 0;
    if (inst.objectType == NUBOENC_LTP && inst.mpegVersion != NUBOENC_MPEG4) return 0;
    // Only Main, Low Complexity and LTP are coded, and the MPEG version is
    // one bit of the stream; anything else would give a stream no decoder
    // can read.
    if (!objectTypeSupported(inst.objectType) || inst.mpegVersion > NUBOENC_MPEG2) return 0;

    // The stages come back, as open left them, before a configuration
    // changes them.
    if (!holdStages(hEncoder)) return 0;
    hEncoder->stagesConfigured = true;
    TnsInit(hEncoder);
    hEncoder->frameSetUp.tnsLimitsSet = false; // the pipeline's mark no longer holds

    if (config->bitRate > MaxBitrate(hEncoder->sampleRate)) return 0;

    // Index 1 selects the perceptual engine; any other index the classic one.
    const CodingEngine *engine = engineForModel(config->psyModelIndex);
    uint32_t bandWidth = engine->settleRate(config, hEncoder->sampleRate, hEncoder->channelCount);
    inst.bitRate = config->bitRate;

    if (bandWidth < kSmallestBandwidth) bandWidth = kSmallestBandwidth;
    if (bandWidth > hEncoder->sampleRate / 2) bandWidth = hEncoder->sampleRate / 2;
    inst.bandWidth = bandWidth;
    if (config->quantQuality > kHighestQuality) config->quantQuality = kHighestQuality;
    if (config->quantQuality < kLowestQuality) config->quantQuality = kLowestQuality;
    inst.quantQuality = config->quantQuality;
    hEncoder->quantTables.quality = static_cast<double>(inst.quantQuality);

    restartPsyModel(hEncoder, engine);
    config->psyModelIndex = engine->modelIndex;
    inst.psyModelIndex = engine->modelIndex;
    hEncoder->adtsBufferFullness = kVariableRateFullness;
    engine->restart(hEncoder);

    if (config != &inst) std::memmove(inst.channelMap, config->channelMap, sizeof inst.channelMap);
    return 1;
}

// The instance codes with the engine of the model index its record holds
// after a configuration call: the one a configuration took, or, after a
// refusal, whatever the host wrote there (with the block model and the
// engine's state of the last configuration taken).
void selectEngine(EncoderInstance *inst) {
    inst->engine = engineForModel(inst->config.psyModelIndex);
}

} // namespace

int configureLcEncoder(LcEncoder *hEncoder, EncoderConfig *config) {
    const int taken = takeLcConfiguration(hEncoder, config);
    selectEngine(hEncoder);
    return taken;
}

namespace {

// Main, LC and LTP are one kind (0): the instance codes them, and a stream
// may move between them from frame to frame.
uint32_t streamKind(uint32_t objectType) {
    return heObjectType(objectType) ? objectType : 0;
}

} // namespace

bool streamKindDiffers(const EncoderInstance *inst, uint32_t objectType) {
    if (inst->frameCount == 0) return false;
    // The outer instance of a high-efficiency stream holds no staged blocks:
    // a Main, LC or LTP frame would be coded from nothing. The wrapper of the
    // other high-efficiency type has another core, and would drop the block
    // collected for the first frame. A Main, LC or LTP stream would lose the
    // frames still in its pipeline to a wrapper that starts afresh.
    return streamKind(objectType) != streamKind(inst->streamConfig.objectType);
}

namespace {

int takeConfiguration(EncoderInstance *inst, EncoderConfig *config) {
    if (!heObjectType(config->objectType)) return configureLcEncoder(inst, config);
    // High efficiency codes through its own core instance.
    EncoderConfig &own = inst->config;
    takeCommonFields(own, config);
    if (config->outputFormat == NUBOENC_OUTPUT_RAW || config->outputFormat == NUBOENC_OUTPUT_ADTS)
        own.outputFormat = config->outputFormat;
    const int taken = configureHe(inst, config);
    selectEngine(inst);
    return taken;
}

} // namespace

extern "C" int nuboEncSetConfiguration(nuboEncHandle hEncoder, EncoderConfig *config) {
    if (hEncoder == nullptr || config == nullptr) return 0;
    // A configuration of another kind than the stream's is refused as a
    // whole, nothing of it taken. A host that wrote it into the record gets
    // back the record as the last call left it, so that the fields every
    // encoding call reads afresh go on as before.
    if (streamKindDiffers(hEncoder, config->objectType)) {
        if (config == &hEncoder->config) hEncoder->config = hEncoder->streamConfig;
        return 0;
    }
    const int taken = takeConfiguration(hEncoder, config);
    hEncoder->streamConfig = hEncoder->config;
    return taken;
}

extern "C" int nuboEncGetDecoderSpecificInfo(nuboEncHandle hEncoder, unsigned char **buffer,
                                             uint32_t *bufferSize) {
    if (hEncoder == nullptr || buffer == nullptr || bufferSize == nullptr) return -1;
    if (hEncoder->config.mpegVersion == NUBOENC_MPEG2) return -2;
    if (heActive(hEncoder)) return heDecoderSpecificInfo(hEncoder, buffer, bufferSize);

    ChannelLayout layout;
    describeChannelLayout(hEncoder, &layout);
    const int length = audioSpecificConfigBytes(hEncoder, &layout);
    *bufferSize = static_cast<uint32_t>(length);
    *buffer = static_cast<unsigned char *>(std::malloc(length));
    if (*buffer == nullptr) return -3;
    std::memset(*buffer, 0, length);
    BitStream *stream = OpenBitStream(length, *buffer);
    if (stream == nullptr) {
        std::free(*buffer);
        *buffer = nullptr;
        return -3;
    }
    writeAudioSpecificConfig(hEncoder, &layout, stream);
    CloseBitStream(stream);
    return 0;
}

bool setElementFlags(LcEncoder *encoder, uint32_t flags) {
    constexpr uint32_t known = NUBOENC_ELEMENTS_NO_CENTRE | NUBOENC_ELEMENTS_LFE_LAST;
    if ((flags & ~known) != 0 || encoder->frameCount != 0) return false;
    encoder->elementFlags = flags;
    return true;
}

extern "C" int nuboEncSetChannelElements(nuboEncHandle hEncoder, uint32_t flags) {
    if (hEncoder == nullptr || !setElementFlags(hEncoder, flags)) return 0;
    setHeChannelElements(hEncoder, flags);
    return 1;
}

void closeLcEncoder(LcEncoder *inst) {
    closeStages(inst);
    std::free(inst);
}

extern "C" int nuboEncClose(nuboEncHandle hEncoder) {
    if (hEncoder == nullptr) return 0;
    closeHe(hEncoder);
    closeLcEncoder(hEncoder);
    return 0;
}
