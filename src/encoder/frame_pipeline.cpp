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
#include "engine/perceptual/perceptual_engine.h"
#include "engine/transmitted_bands.h"
#include "tools/mid_side.h"

namespace {

constexpr int kAdtsMaxFrameBytes = 8191; // the ADTS frame_length field has 13 bits
// Output lags input by this many calls: the staged blocks before the one coded.
constexpr uint32_t kPipelineDelay = frameDelayCalls();
// Calls without samples that still return frames: the staged blocks and the
// overlap of the last one.
constexpr uint32_t kFlushCalls = 4;
// Bands an LFE element codes.
constexpr int kLfeBands = 3;
// A frame that does not fit is quantized again with the quality factor
// times kCoarseningFactor, down to kCoarsestQuality.
constexpr double kCoarseningFactor = 0.7;
constexpr double kCoarsestQuality = 1.0;
// Rate steering: the relative bit balance times kSteeringGain moves the
// quality factor by at most kSteeringStep per frame, inside
// kSteeringLowest .. kSteeringHighest.
constexpr double kSteeringGain = 0.01;
constexpr double kSteeringStep = 0.2;
constexpr double kSteeringLowest = 50.0;
constexpr double kSteeringHighest = 300.0;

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

// Quantizes every channel at the given quality, then settles the band counts
// that the frame transmits.
void quantizeChannels(EncoderInstance *inst, const BandState *before, double quality) {
    const SampleRateInfo *r = inst->rateInfo;
    const double kept = inst->quantTables.quality;
    inst->quantTables.quality = quality;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        c.maxSfb = before[i].maxSfb;
        c.bandCount = before[i].bandCount;
        const bool shortBlocks = c.blockType == EIGHT_SHORT_SEQUENCE;
        AACQuantize(&c, &inst->psyChannels[i], &inst->elements[i],
                    shortBlocks ? r->shortWidths : r->longWidths,
                    shortBlocks ? r->shortBandCount : r->longBandCount, inst->spectrum[i],
                    &inst->quantTables);
        keepPredictedBands(c, before[i]);
    }
    inst->quantTables.quality = kept;
    alignPairBands(inst, false);
}

void rebuildLtpHistory(EncoderInstance *inst, int i, int useTns) {
    ChannelCoder &c = inst->coders[i];
    if (c.blockType == EIGHT_SHORT_SEQUENCE) {
        // A decoder keeps its history running through short frames; so must
        // the encoder, or the prediction of the next long frames drifts.
        if (inst->config.objectType == NUBOENC_LTP && !inst->elements[i].lfe) {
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
    if (inst->elements[i].lfe || inst->config.objectType != NUBOENC_LTP) return;
    LtpReconstruct(&c, &c.ltp, c.requantized);
    if (c.tns.tnsDataPresent && useTns)
        TnsDecodeFilterOnly(&c.tns, c.bandCount, c.maxSfb, c.blockType, c.bandOffsets,
                            c.requantized);
    IFilterBank(inst, &c, c.requantized, c.ltp.reconTime, c.ltp.reconOverlap, 0);
    LtpUpdate(&c.ltp, c.ltp.reconTime, c.ltp.reconOverlap, kBlockLength);
}

// Rate steering: the quality factor follows the running balance of bits
// produced against bits targeted, by at most kSteeringStep per frame and
// within kSteeringLowest .. kSteeringHighest.
void steerQuality(EncoderInstance *inst, int bytes) {
    const uint32_t bitRate = inst->config.bitRate;
    const int64_t target =
        static_cast<int64_t>(bitRate) * inst->channelCount * kBlockLength / inst->sampleRate;
    if (target == 0) return; // a rate too low to give one bit per frame
    const int64_t diff = static_cast<int64_t>(bytes) * 8 - target;
    inst->bitBalance = static_cast<int32_t>(inst->bitBalance + diff);
    const double x = kSteeringGain * inst->bitBalance / static_cast<double>(target);
    if ((diff > 0 && x > 0) || (diff < 0 && x < 0)) {
        const double step =
            x > kSteeringStep ? kSteeringStep : (x < -kSteeringStep ? -kSteeringStep : x);
        double q = inst->quantTables.quality * (1.0 - step);
        if (q > kSteeringHighest) q = kSteeringHighest;
        if (q < kSteeringLowest) q = kSteeringLowest;
        inst->quantTables.quality = q;
    }
}

// Calls that cannot be served change nothing.
bool callServable(const EncoderInstance *inst, const FrameInput &input, FrameOutput output) {
    const EncoderConfig &cfg = inst->config;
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

// Assigns the channels to elements and stages the new block of every channel
// (blocks from takeStagingBlocks).
void stageInput(EncoderInstance *inst, double *const *blocks, const FrameInput &input) {
    const int channels = static_cast<int>(inst->channelCount);
    assignChannelElements(inst->elements, channels, static_cast<int>(inst->config.useLfe),
                          inst->elementFlags);
    for (int i = 0; i < channels; i++) stageChannel(inst, i, blocks[i], input);
}

// The psychoacoustic model looks at every new block (except that of an LFE
// channel outside a pair).
void analyseInput(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (e.lfe && !e.cpe) continue;
        inst->psyModel->analyseBlock(
            &inst->fftTables, &inst->psyGlobal, &inst->psyChannels[i], inst->stageBuffer3[i],
            static_cast<int>(inst->config.bandWidth), r->shortWidths, r->shortBandCount);
    }
}

// The block type of every channel: the model's decision, unless the host
// asked for long or short blocks only.
void decideBlockTypes(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    const int channels = static_cast<int>(inst->channelCount);
    inst->psyModel->decideBlocks(inst->elements, &inst->psyGlobal, inst->psyChannels, r->longWidths,
                                 r->longBandCount, r->shortWidths, r->shortBandCount, channels);
    inst->psyModel->applyBlocks(inst->coders, inst->psyChannels, channels);
    const uint32_t control = inst->config.blockControl;
    if (control != NUBOENC_BLOCKS_LONG && control != NUBOENC_BLOCKS_SHORT) return;
    const int type = control == NUBOENC_BLOCKS_LONG ? ONLY_LONG_SEQUENCE : EIGHT_SHORT_SEQUENCE;
    for (int i = 0; i < channels; i++) inst->coders[i].blockType = type;
}

// The perceptual engine codes an LFE channel in long blocks only, as the
// format asks of an LFE element.
void keepLfeLong(EncoderInstance *inst) {
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        const ChannelElement &e = inst->elements[i];
        if (e.lfe && !e.cpe) inst->coders[i].blockType = ONLY_LONG_SEQUENCE;
    }
}

// The spectrum of the oldest staged block, limited to the bandwidth, and the
// band layout of its block type.
void transform(EncoderInstance *inst) {
    const int sampleRate = static_cast<int>(inst->sampleRate);
    const int bandWidth = static_cast<int>(inst->config.bandWidth);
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
void decideCommonWindows(EncoderInstance *inst) {
    const int allowMidSide = static_cast<int>(inst->config.allowMidSide);
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelElement &e = inst->elements[i];
        if (e.present && e.cpe && e.leading)
            e.commonWindow =
                pairSharesWindow(inst->coders[i], inst->coders[e.partner], allowMidSide);
    }
}

// Temporal noise shaping. The filter limits follow the object type and MPEG
// version in force now: the host may change them through the record between
// frames, and a refused configuration keeps its object type.
void applyTns(EncoderInstance *inst) {
    const bool useTns = inst->config.useTns != 0;
    if (useTns) TnsInit(inst);
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        if (!useTns || inst->elements[i].lfe)
            c.tns.tnsDataPresent = 0;
        else
            TnsEncode(&c.tns, c.maxSfb, c.maxSfb, c.blockType, c.bandOffsets, inst->spectrum[i]);
    }
}

// Long-term prediction of the long blocks of MPEG-4 LTP streams.
void applyLtp(EncoderInstance *inst) {
    const EncoderConfig &cfg = inst->config;
    const bool ltpStream = cfg.mpegVersion == NUBOENC_MPEG4 && cfg.objectType == NUBOENC_LTP;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        const ChannelElement &e = inst->elements[i];
        TnsState *tns = (c.tns.tnsDataPresent && cfg.useTns) ? &c.tns : nullptr;
        if (ltpStream && e.present && !e.lfe && c.blockType != EIGHT_SHORT_SEQUENCE)
            LtpEncode(inst, &c, &c.ltp, tns, inst->spectrum[i], inst->ltpHistory[i]);
        else
            c.ltp.ltpDataPresent = 0;
    }
}

// Backward-adaptive prediction of Main streams.
void applyPrediction(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    const bool mainStream = inst->config.objectType == NUBOENC_MAIN;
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

// Interleaves short windows into groups and measures the spectra; an LFE
// channel outside a pair codes its lowest bands only.
void groupAndMeasure(EncoderInstance *inst) {
    const SampleRateInfo *r = inst->rateInfo;
    for (int i = 0; i < static_cast<int>(inst->channelCount); i++) {
        ChannelCoder &c = inst->coders[i];
        if (c.blockType == EIGHT_SHORT_SEQUENCE)
            SortForGrouping(&c, &inst->psyChannels[i], &inst->elements[i], r->shortWidths,
                            inst->spectrum[i]);
        CalcAvgEnrg(&c, inst->spectrum[i]);
        if (inst->elements[i].lfe && !inst->elements[i].cpe) c.maxSfb = c.bandCount = kLfeBands;
    }
}

// Mid/side coding of the pairs that share a window, and the energy
// statistics of the spectra as they will be quantized.
void applyMidSide(EncoderInstance *inst) {
    const int channels = static_cast<int>(inst->channelCount);
    codeSharedPairs(inst->coders, inst->elements, inst->spectrum, channels);
    for (int i = 0; i < channels; i++) CalcAvgEnrg(&inst->coders[i], inst->spectrum[i]);
}

// The spectral tools; the perceptual engine groups short windows by their
// energies and decides mid/side from the masking thresholds.
void applyTools(EncoderInstance *inst, bool perceptual) {
    applyTns(inst);
    applyLtp(inst);
    applyPrediction(inst);
    if (perceptual) groupShortWindows(inst);
    groupAndMeasure(inst);
    if (perceptual)
        codeStereoByMasking(inst);
    else
        applyMidSide(inst);
}

// The largest frame the decoder's buffer, the ADTS length field and the
// host's buffer all take.
int frameByteLimit(const EncoderInstance *inst, int bufferSize) {
    int limit = static_cast<int>(inst->channelCount) * kMaxBytesPerChannel;
    if (inst->config.outputFormat == NUBOENC_OUTPUT_ADTS && limit > kAdtsMaxFrameBytes)
        limit = kAdtsMaxFrameBytes;
    return bufferSize < limit ? bufferSize : limit;
}

int frameBytes(EncoderInstance *inst) {
    return countFrameBytes(inst, inst->coders, inst->elements,
                           static_cast<int>(inst->channelCount));
}

// Quantizes the frame; a frame that does not fit is coded again more
// coarsely, and as silence when even the coarsest quality does not fit.
// Returns the frame's size in bytes, or -1 when not even silence fits.
int quantizeToFit(EncoderInstance *inst, int bufferSize) {
    const int channels = static_cast<int>(inst->channelCount);
    BandState before[kMaxChannels];
    for (int i = 0; i < channels; i++)
        before[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    const int limit = frameByteLimit(inst, bufferSize);
    double quality = inst->quantTables.quality;
    quantizeChannels(inst, before, quality);
    int bytes = frameBytes(inst);
    while (bytes > limit && quality > kCoarsestQuality) {
        quality = quality * kCoarseningFactor;
        if (quality < kCoarsestQuality) quality = kCoarsestQuality;
        quantizeChannels(inst, before, quality);
        bytes = frameBytes(inst);
    }
    if (bytes <= limit) return bytes;
    for (int i = 0; i < channels; i++)
        std::memset(inst->spectrum[i], 0, kBlockLength * sizeof(double));
    quantizeChannels(inst, before, quality);
    bytes = frameBytes(inst);
    return bytes <= limit ? bytes : -1;
}

// Rebuilds what a decoder will reconstruct, for the predictors that learn
// from it.
void reconstructForPredictors(EncoderInstance *inst) {
    const int channels = static_cast<int>(inst->channelCount);
    MSReconstruct(inst->coders, inst->elements, channels);
    for (int i = 0; i < channels; i++)
        rebuildLtpHistory(inst, i, static_cast<int>(inst->config.useTns));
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

} // namespace

bool flushEnded(const LcEncoder &encoder) {
    return encoder.flushCount > kFlushCalls;
}

int encodeFrame(LcEncoder &encoder, const FrameInput &input, const FrameExtension *extension,
                FrameOutput output) {
    EncoderInstance *inst = &encoder;
    unsigned char *outputBuffer = output.buffer;
    const int bufferSize = output.size;
    const uint32_t samples = input.count;
    if (!callServable(inst, input, output)) return -1;
    if (pastFlush(inst, samples)) {
        countCall(inst, samples);
        return 0;
    }
    double *blocks[kMaxChannels];
    if (!takeStagingBlocks(inst, blocks)) return -1;
    countCall(inst, samples);
    stageInput(inst, blocks, input);
    analyseInput(inst);
    if (inst->frameCount <= kPipelineDelay) return 0;
    const ExtensionOfFrame inFrame(inst, extension);

    const bool perceptual = inst->config.psyModelIndex == kPerceptualEngineIndex;
    decideBlockTypes(inst);
    if (perceptual) keepLfeLong(inst);
    transform(inst);
    if (perceptual) maskTransformedBlocks(inst);
    decideCommonWindows(inst);
    applyTools(inst, perceptual);
    const int counted = perceptual ? quantizeToBudget(inst, frameByteLimit(inst, bufferSize))
                                   : quantizeToFit(inst, bufferSize);
    if (counted < 0) return -1;
    reconstructForPredictors(inst);
    const int bytes = writeFrame(inst, extension, outputBuffer, bufferSize, counted);
    if (perceptual)
        steerPerceptualRate(inst, bytes);
    else if (inst->config.bitRate != 0)
        steerQuality(inst, bytes);
    return bytes;
}

extern "C" int nuboEncEncode(nuboEncHandle hEncoder, const void *input, uint32_t samples,
                             unsigned char *outputBuffer, int bufferSize) {
    EncoderInstance *inst = hEncoder;
    if (inst == nullptr) return -1;
    if (heActive(inst)) return encodeHe(inst, input, samples, outputBuffer, bufferSize);
    // An instance configured for high efficiency may be turned back (through
    // its record) before it codes.
    if (!holdStages(inst)) return -1;
    const FrameInput frame = {input, samples, inst->config.inputFormat, inst->config.channelMap};
    return encodeFrame(*inst, frame, nullptr, {outputBuffer, bufferSize});
}
