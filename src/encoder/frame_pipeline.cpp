// encodeFrame (and nuboEncEncode, a shell over it): stages one block of PCM
// per channel and codes the block that entered three calls earlier through
// every stage of the encoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitstream/channel_layout.h"
#include "bitstream/frame_writer.h"
#include "core/bit_stream.h"
#include "core/encoder_instance.h"
#include "encoder/frame_entry.h"
#include "encoder/he_encoder.h"
#include "encoder/input_samples.h"
#include "encoder/instance_state.h"
#include "engine/engine.h"
#include "engine/frame_settings.h"
#include "tools/mid_side.h"

namespace {

constexpr int kAdtsMaxFrameBytes = 8191; // the ADTS frame_length field has 13 bits
// Output lags input by this many calls: the staged blocks before the one coded.
constexpr uint32_t kPipelineDelay = frameDelayCalls();
// Calls without samples that still return frames: the staged blocks and the
// overlap of the last one.
constexpr uint32_t kFlushCalls = 4;

// The block each channel's new samples go to: the oldest staging block,
// which has been coded, or during the first calls a new one. False, with
// nothing allocated, when memory runs out.
bool takeStagingBlocks(const EncoderInstance *inst, double **blocks) {
    const int channels = static_cast<int>(inst->channelCount);
    for (int i = 0; i < channels; i++) {
        blocks[i] = inst->stageBuffer0[i];
        if (blocks[i] != nullptr) continue;
        blocks[i] = static_cast<double *>(std::malloc(kBlockLength * sizeof(double)));
        if (blocks[i] != nullptr) continue;
        for (int k = 0; k < i; k++)
            if (blocks[k] != inst->stageBuffer0[k]) std::free(blocks[k]);
        return false;
    }
    return true;
}

} // namespace

bool reserveStagingBlocks(EncoderInstance *inst) {
    double **slots[] = {inst->stageBuffer0, inst->stageBuffer1, inst->stageBuffer2,
                        inst->stageBuffer3};
    for (double **slot : slots)
        for (uint32_t i = 0; i < inst->channelCount; i++) {
            if (slot[i] == nullptr)
                slot[i] = static_cast<double *>(std::calloc(kBlockLength, sizeof(double)));
            if (slot[i] == nullptr) return false; // nuboEncClose frees what was taken
        }
    return true;
}

namespace {

// Moves the staging blocks on by one, block becoming the newest, and reads
// the channel's samples into it.
void stageChannel(EncoderInstance *inst, int i, double *block, const FrameInput &input) {
    const uint32_t n = inst->channelCount;
    if (inst->stageBuffer0[i])
        std::memcpy(inst->ltpHistory[i], inst->stageBuffer0[i], kBlockLength * sizeof(double));
    if (inst->stageBuffer1[i])
        std::memcpy(inst->ltpHistory[i] + kBlockLength, inst->stageBuffer1[i],
                    kBlockLength * sizeof(double));
    inst->stageBuffer0[i] = inst->stageBuffer1[i];
    inst->stageBuffer1[i] = inst->stageBuffer2[i];
    inst->stageBuffer2[i] = inst->stageBuffer3[i];
    inst->stageBuffer3[i] = block;

    const uint32_t m = input.count / n;
    if (input.count != 0) {
        uint32_t slot = input.channelMap[i];
        if (slot >= n) slot = static_cast<uint32_t>(i); // a map entry outside the input
        convertInput(input.samples, input.format, slot, n, m, block);
    }
    for (uint32_t j = input.count ? m : 0; j < kBlockLength; j++) block[j] = 0.0;
}

void layOutBands(ChannelCoder &c, const SampleRateInfo *r) {
    c.groupCount = 1;
    const bool shortBlocks = c.blockType == EIGHT_SHORT_SEQUENCE;
    const int count = shortBlocks ? r->shortBandCount : r->longBandCount;
    const int *widths = shortBlocks ? r->shortWidths : r->longWidths;
    std::memset(c.groupLengths, 0, sizeof c.groupLengths);
    c.groupLengths[0] = shortBlocks ? 8 : 1;
    c.maxSfb = c.bandCount = count;
    c.bandOffsets[0] = 0;
    for (int k = 0; k < count; k++) c.bandOffsets[k + 1] = c.bandOffsets[k] + widths[k];
}

// Puts a grouped, window-interleaved short-block spectrum back into window
// order (eight windows of 128 lines), as the inverse filter bank reads it.
void ungroupShortSpectrum(const ChannelCoder &c, const SampleRateInfo *r, const double *grouped,
                          double *windows) {
    int line = 0;
    int windowBase = 0;
    for (int g = 0; g < c.groupCount; g++) {
        int offset = 0;
        for (int b = 0; b < r->shortBandCount; b++) {
            const int width = r->shortWidths[b];
            for (int k = 0; k < c.groupLengths[g]; k++)
                for (int j = 0; j < width; j++)
                    windows[(windowBase + k) * 128 + offset + j] = grouped[line++];
            offset += width;
        }
        windowBase += c.groupLengths[g];
    }
}

void rebuildLtpHistory(EncoderInstance *inst, const FrameSettings &settings, int i) {
    ChannelCoder &c = inst->coders[i];
    if (c.blockType == EIGHT_SHORT_SEQUENCE) {
        // A decoder keeps its history running through short frames; so must
        // the encoder, or the prediction of the next long frames drifts.
        if (settings.objectType == NUBOENC_LTP && !inst->elements[i].lfe) {
            double windows[kBlockLength] = {0};
            ungroupShortSpectrum(c, inst->rateInfo, c.requantized, windows);
            // Short transforms come back at 1/64 of the input scale and long
            // ones at 1/512; the history is kept at the long scale.
            for (double &v : windows) v *= 0.125;
            IFilterBank(inst, &c, windows, c.ltp.reconTime, c.ltp.reconOverlap, 0);
            LtpUpdate(&c.ltp, c.ltp.reconTime, c.ltp.reconOverlap, kBlockLength);
        }
        std::memset(c.requantized, 0, kBlockLength * sizeof(double));
        return;
    }
    if (inst->elements[i].lfe || settings.objectType != NUBOENC_LTP) return;
    LtpReconstruct(&c, &c.ltp, c.requantized);
    if (c.tns.tnsDataPresent && settings.useTns)
        TnsDecodeFilterOnly(&c.tns, c.bandCount, c.maxSfb, c.blockType, c.bandOffsets,
                            c.requantized);
    IFilterBank(inst, &c, c.requantized, c.ltp.reconTime, c.ltp.reconOverlap, 0);
    LtpUpdate(&c.ltp, c.ltp.reconTime, c.ltp.reconOverlap, kBlockLength);
}

// Calls that cannot be served change nothing.
bool callServable(const EncoderInstance *inst, const FrameSettings &cfg, const FrameInput &input,
                  FrameOutput output) {
    if (!callArgumentsServable(input.format, cfg.outputFormat, inst->channelCount, input.samples,
                               input.count, output.buffer, output.size))
        return false;
    if (!objectTypeSupported(cfg.objectType) || cfg.mpegVersion > NUBOENC_MPEG2 ||
        (cfg.objectType == NUBOENC_LTP && cfg.mpegVersion != NUBOENC_MPEG4))
        return false;
    // A configuration call that ran out of memory leaves the model without
    // its buffers.
    return psyStateAllocated(inst);
}

// True when the call comes after the flush has returned its last frame.
bool pastFlush(const EncoderInstance *inst, uint32_t samples) {
    return inst->flushCount + (samples == 0 ? 1u : 0u) > kFlushCalls;
}

void countCall(EncoderInstance *inst, uint32_t samples) {
    inst->frameCount++;
    if (samples == 0) inst->flushCount++;
}

// The channels' elements follow the LFE choice in force now (the host may
// change it through the record between calls). They are assigned again only
// when it or the layout flags have changed since the last assignment: the
// assignment writes nothing a frame changes but the pairs' commonWindow,
// which every frame decides afresh before reading it.
void assignElements(EncoderInstance *inst, const FrameSettings &settings) {
    FrameSetUp &done = inst->frameSetUp;
    if (done.elementsAssigned && done.elementsUseLfe == settings.useLfe &&
        done.elementsFlags == inst->elementFlags)
        return;
    assignChannelElements(inst->elements, static_cast<int>(inst->channelCount),
                          static_cast<int>(settings.useLfe), inst->elementFlags);
    done.elementsAssigned = true;
    done.elementsUseLfe = settings.useLfe;
    done.elementsFlags = inst->elementFlags;
}

// Assigns the channels to elements and stages the new block of every channel
// (blocks from takeStagingBlocks).
void stageInput(EncoderInstance *inst, const FrameSettings &settings, double *const *blocks,
                const FrameInput &input) {
    const int channels = static_cast<int>(inst->channelCount);
    assignElements(inst, settings);
    for (int i = 0; i < channels; i++) stageChannel(inst, i, blocks[i], input);
}

// The psychoacoustic model looks at every new block (except that of an LFE
// channel outside a pair).
void analyseInput(EncoderInstance *inst, const FrameSettings &settings) {
    const SampleRateInfo *r = inst->rateInfo;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (e.lfe && !e.cpe) continue;
        inst->psyModel->analyseBlock(&inst->fftTables, &inst->psyGlobal, &inst->psyChannels[i],
                                     inst->stageBuffer3[i], static_cast<int>(settings.bandWidth),
                                     r->shortWidths, r->shortBandCount);
    }
}

// The block type of every channel: the model's decision, unless the host
// asked for long or short blocks only.
void decideBlockTypes(EncoderInstance *inst, const FrameSettings &settings) {
    const SampleRateInfo *r = inst->rateInfo;
    const int channels = static_cast<int>(inst->channelCount);
    inst->psyModel->decideBlocks(inst->elements, &inst->psyGlobal, inst->psyChannels, r->longWidths,
                                 r->longBandCount, r->shortWidths, r->shortBandCount, channels);
    inst->psyModel->applyBlocks(inst->coders, inst->psyChannels, channels);
    const uint32_t control = settings.blockControl;
    if (control != NUBOENC_BLOCKS_LONG && control != NUBOENC_BLOCKS_SHORT) return;
    const int type = control == NUBOENC_BLOCKS_LONG ? ONLY_LONG_SEQUENCE : EIGHT_SHORT_SEQUENCE;
    for (int i = 0; i < channels; i++) inst->coders[i].blockType = type;
}

// The spectrum of the oldest staged block, limited to the bandwidth, and the
// band layout of its block type.
void transform(EncoderInstance *inst, const FrameSettings &settings) {
    const int sampleRate = static_cast<int>(inst->sampleRate);
    const int bandWidth = static_cast<int>(settings.bandWidth);
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        FilterBank(inst, &c, inst->stageBuffer0[i], inst->spectrum[i], inst->overlap[i], 0);
        if (c.blockType == EIGHT_SHORT_SEQUENCE) {
            for (int w = 0; w < kShortWindows; w++)
                specFilter(inst->spectrum[i] + kShortWindowLength * w, sampleRate, bandWidth,
                           kShortWindowLength);
        } else {
            specFilter(inst->spectrum[i], sampleRate, bandWidth, kBlockLength);
        }
        layOutBands(c, inst->rateInfo);
        inst->elements[i].msMaskPresent = 0;
    }
}

// Whether each pair shares one ics_info is settled before any tool runs: the
// second channel of such a pair follows its leading channel's prediction
// decision, and only such a pair is coded as mid/side.
void decideCommonWindows(EncoderInstance *inst, const FrameSettings &settings) {
    const int allowMidSide = static_cast<int>(settings.allowMidSide);
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelElement &e = inst->elements[i];
        if (e.present && e.cpe && e.leading)
            e.commonWindow =
                pairSharesWindow(inst->coders[i], inst->coders[e.partner], allowMidSide);
    }
}

// The TNS filter limits follow the object type and MPEG version in force now:
// the host may change them through the record between frames, and a refused
// configuration keeps its object type. TnsInit reads nothing else and writes
// nothing but the limits, so it runs again only when either has changed
// since it last ran here (a configuration that runs it clears the mark).
void setUpTnsLimits(EncoderInstance *inst, const FrameSettings &settings) {
    FrameSetUp &done = inst->frameSetUp;
    if (done.tnsLimitsSet && done.tnsObjectType == settings.objectType &&
        done.tnsMpegVersion == settings.mpegVersion)
        return;
    TnsInit(inst);
    done.tnsLimitsSet = true;
    done.tnsObjectType = settings.objectType;
    done.tnsMpegVersion = settings.mpegVersion;
}

// Temporal noise shaping.
void applyTns(EncoderInstance *inst, const FrameSettings &settings) {
    const bool useTns = settings.useTns != 0;
    if (useTns) setUpTnsLimits(inst, settings);
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        if (!useTns || inst->elements[i].lfe)
            c.tns.tnsDataPresent = 0;
        else
            TnsEncode(&c.tns, c.maxSfb, c.maxSfb, c.blockType, c.bandOffsets, inst->spectrum[i]);
    }
}

// Long-term prediction of the long blocks of MPEG-4 LTP streams.
void applyLtp(EncoderInstance *inst, const FrameSettings &settings) {
    const bool ltpStream =
        settings.mpegVersion == NUBOENC_MPEG4 && settings.objectType == NUBOENC_LTP;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        const ChannelElement &e = inst->elements[i];
        TnsState *tns = (c.tns.tnsDataPresent && settings.useTns) ? &c.tns : nullptr;
        if (ltpStream && e.present && !e.lfe && c.blockType != EIGHT_SHORT_SEQUENCE)
            LtpEncode(inst, &c, &c.ltp, tns, inst->spectrum[i], inst->ltpHistory[i]);
        else
            c.ltp.ltpDataPresent = 0;
    }
}

// Backward-adaptive prediction of Main streams.
void applyPrediction(EncoderInstance *inst, const FrameSettings &settings) {
    const SampleRateInfo *r = inst->rateInfo;
    const bool mainStream = settings.objectType == NUBOENC_MAIN;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        if (mainStream && !inst->elements[i].lfe) {
            const int bands = std::min(c.bandCount, c.pred.maxPredBands);
            PredCalcPrediction(inst->spectrum[i], c.requantized, c.blockType, bands,
                               c.blockType == EIGHT_SHORT_SEQUENCE ? r->shortWidths : r->longWidths,
                               inst->coders, inst->elements, i);
        } else {
            c.pred.predictionPresent = 0;
        }
    }
}

// The largest frame the decoder's buffer, the ADTS length field and the
// host's buffer all take.
int frameByteLimit(const EncoderInstance *inst, const FrameSettings &settings, int bufferSize) {
    int limit = static_cast<int>(inst->channelCount) * kMaxBytesPerChannel;
    if (settings.outputFormat == NUBOENC_OUTPUT_ADTS && limit > kAdtsMaxFrameBytes)
        limit = kAdtsMaxFrameBytes;
    return bufferSize < limit ? bufferSize : limit;
}

// Rebuilds what a decoder will reconstruct, for the predictors that learn
// from it.
void reconstructForPredictors(EncoderInstance *inst, const FrameSettings &settings) {
    const int channels = static_cast<int>(inst->channelCount);
    MSReconstruct(inst->coders, inst->elements, channels);
    for (int i = 0; i < channels; i++) rebuildLtpHistory(inst, settings, i);
}

// Writes the frame whose size the quantization step has counted, with its
// extension.
int writeFrame(EncoderInstance *inst, const FrameExtension *extension, unsigned char *outputBuffer,
               int bufferSize, int frameBytes) {
    BitStream stream;
    startBitStream(&stream, bufferSize, outputBuffer);
    writeFrameOfSize(inst, inst->coders, inst->elements, extension, &stream,
                     static_cast<int>(inst->channelCount), frameBytes);
    return bitStreamBytes(&stream);
}

// Holds the frame's extension in the instance while the frame is coded: the
// engines count the frames they try through the instance.
class ExtensionOfFrame {
public:
    ExtensionOfFrame(EncoderInstance *inst, const FrameExtension *extension) : inst_(inst) {
        inst->extension = extension;
    }
    ~ExtensionOfFrame() { inst_->extension = nullptr; }
    ExtensionOfFrame(const ExtensionOfFrame &) = delete;
    ExtensionOfFrame &operator=(const ExtensionOfFrame &) = delete;

private:
    EncoderInstance *inst_;
};

// Codes the oldest staged block into outputBuffer through the instance's
// engine; returns the frame's size in bytes, or -1 when not even bare
// silence fits (which the call's check before staging rules out).
int codeStagedBlock(EncoderInstance *inst, const FrameSettings &settings,
                    const FrameExtension *extension, unsigned char *outputBuffer, int bufferSize) {
    const CodingEngine &engine = *inst->engine;
    decideBlockTypes(inst, settings);
    engine.settleBlocks(inst);
    transform(inst, settings);
    engine.analyseSpectrum(inst);
    decideCommonWindows(inst, settings);
    applyTns(inst, settings);
    applyLtp(inst, settings);
    applyPrediction(inst, settings);
    engine.groupAndCodeStereo(inst, settings);
    inst->paddedFrameBytes = 0; // the engine pads the frame it settles on, if at all
    const int counted = engine.quantizeToFit(inst, frameByteLimit(inst, settings, bufferSize));
    if (counted < 0) return -1;
    reconstructForPredictors(inst, settings);
    const int bytes = writeFrame(inst, extension, outputBuffer, bufferSize, counted);
    engine.accountFrame(inst, settings, bytes);
    return bytes;
}

} // namespace

bool flushEnded(const LcEncoder &encoder) {
    return encoder.flushCount > kFlushCalls;
}

bool frameDue(const LcEncoder &encoder, bool samples) {
    return !pastFlush(&encoder, samples ? 1 : 0) && encoder.frameCount + 1 > kPipelineDelay;
}

bool frameFits(LcEncoder &encoder, uint32_t call, const FrameExtension *extension, int bufferSize) {
    EncoderInstance *inst = &encoder;
    const FrameSettings settings = takeFrameSettings(inst->config);
    // The elements as the call will assign them (assignElements).
    const int n = static_cast<int>(inst->channelCount);
    ChannelElement elements[kMaxChannels];
    std::memset(elements, 0, sizeof(ChannelElement) * n);
    assignChannelElements(elements, n, static_cast<int>(settings.useLfe), inst->elementFlags);
    const int silence = countSilentFrameBound(inst, elements, n, extension, call);
    return silence <= frameByteLimit(inst, settings, bufferSize);
}

int encodeFrame(LcEncoder &encoder, const FrameInput &input, const FrameExtension *extension,
                FrameOutput output) {
    EncoderInstance *inst = &encoder;
    const uint32_t samples = input.count;
    const FrameSettings settings = takeFrameSettings(inst->config);
    if (!callServable(inst, settings, input, output)) return -1;
    // Samples after the flush has returned its last frame would not be
    // coded: the call is refused. Calls without samples return nothing.
    if (samples != 0 && flushEnded(encoder)) return -1;
    if (pastFlush(inst, samples)) {
        countCall(inst, samples);
        return 0;
    }
    // A call that codes a frame into a buffer that might not hold it is
    // refused before it changes anything, so that the host can make it
    // again with a larger buffer.
    if (frameDue(encoder, samples != 0) &&
        !frameFits(encoder, inst->frameCount + 1, extension, output.size))
        return -1;
    double *blocks[kMaxChannels];
    if (!takeStagingBlocks(inst, blocks)) return -1;
    countCall(inst, samples);
    stageInput(inst, settings, blocks, input);
    analyseInput(inst, settings);
    if (inst->frameCount <= kPipelineDelay) return 0;
    const ExtensionOfFrame inFrame(inst, extension);
    return codeStagedBlock(inst, settings, extension, output.buffer, output.size);
}

extern "C" int nuboEncEncode(nuboEncHandle hEncoder, const void *input, uint32_t samples,
                             unsigned char *outputBuffer, int bufferSize) {
    EncoderInstance *inst = hEncoder;
    if (inst == nullptr) return -1;
    // The host may have written an object type into the record once the
    // stream has begun: Main, LC or LTP into a high-efficiency stream, or 5
    // or 29 into another, which the stream cannot go on in. (The wrapper
    // codes its own type whichever of 5 and 29 the record names.)
    if (inst->frameCount != 0 &&
        heObjectType(inst->config.objectType) != heObjectType(inst->streamConfig.objectType))
        return -1;
    const uint32_t calls = inst->frameCount;
    int bytes = -1;
    if (heActive(inst)) {
        bytes = encodeHe(inst, input, samples, outputBuffer, bufferSize);
    } else if (holdStages(inst)) {
        // An instance configured for high efficiency may be turned back
        // (through its record) before it codes.
        const FrameInput frame = {input, samples, inst->config.inputFormat,
                                  inst->config.channelMap};
        bytes = encodeFrame(*inst, frame, nullptr, {outputBuffer, bufferSize});
    }
    if (inst->frameCount != calls) {
        inst->streamConfig = inst->config;
        if (heActive(inst)) inst->streamConfig.objectType = heCodedObjectType(inst);
    }
    return bytes;
}
