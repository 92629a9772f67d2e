// nuboEncEncode: stages one block of PCM per channel and codes the block that
// entered three calls earlier through every stage of the encoder.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "bitstream/channel_layout.h"
#include "bitstream/frame_writer.h"
#include "core/bit_stream.h"
#include "core/encoder_instance.h"

namespace {

constexpr int kAdtsMaxFrameBytes = 8191; // the ADTS frame_length field has 13 bits
// Float input is limited to this magnitude (about 60 dB above full scale), so
// that any finite level stays inside the range of the scale factors.
constexpr double kFloatInputLimit = 32768.0 * 1000.0;

bool inputFormatSupported(uint32_t format) {
    return format == NUBOENC_INPUT_16BIT || format == NUBOENC_INPUT_32BIT ||
           format == NUBOENC_INPUT_FLOAT;
}

double convertFloat(float value) {
    const double v = value;
    if (std::isnan(v)) return 0.0;
    if (v > kFloatInputLimit) return kFloatInputLimit;
    if (v < -kFloatInputLimit) return -kFloatInputLimit;
    return v;
}

// Reads m samples of one channel, stride n, into the newest staging block.
void convertInput(const void *input, uint32_t format, uint32_t slot, uint32_t n, uint32_t m,
                  double *out) {
    switch (format) {
    case NUBOENC_INPUT_16BIT: {
        const int16_t *in = static_cast<const int16_t *>(input) + slot;
        for (uint32_t j = 0; j < m; j++) out[j] = in[j * n];
        break;
    }
    case NUBOENC_INPUT_32BIT: {
        const int32_t *in = static_cast<const int32_t *>(input) + slot;
        for (uint32_t j = 0; j < m; j++) out[j] = in[j * n] * (1.0 / 256.0);
        break;
    }
    default: {
        const float *in = static_cast<const float *>(input) + slot;
        for (uint32_t j = 0; j < m; j++) out[j] = convertFloat(in[j * n]);
        break;
    }
    }
}

void stageChannel(EncoderInstance *inst, int i, const void *input, uint32_t samples) {
    const uint32_t n = inst->channelCount;
    if (inst->stageBuffer0[i])
        std::memcpy(inst->ltpHistory[i], inst->stageBuffer0[i], kBlockLength * sizeof(double));
    if (inst->stageBuffer1[i])
        std::memcpy(inst->ltpHistory[i] + kBlockLength, inst->stageBuffer1[i],
                    kBlockLength * sizeof(double));
    double *block = inst->stageBuffer0[i];
    if (block == nullptr) block = static_cast<double *>(std::malloc(kBlockLength * sizeof(double)));
    inst->stageBuffer0[i] = inst->stageBuffer1[i];
    inst->stageBuffer1[i] = inst->stageBuffer2[i];
    inst->stageBuffer2[i] = inst->stageBuffer3[i];
    inst->stageBuffer3[i] = block;

    const uint32_t m = samples / n;
    if (samples != 0) {
        uint32_t slot = inst->config.channelMap[i];
        if (slot >= n) slot = static_cast<uint32_t>(i); // a map entry outside the input
        convertInput(input, inst->config.inputFormat, slot, n, m, block);
    }
    for (uint32_t j = samples ? m : 0; j < kBlockLength; j++) block[j] = 0.0;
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

struct BandState {
    int maxSfb;
    int bandCount;
};

// Quantizes every channel at the given quality, then settles the band counts
// that the frame transmits.
void quantizeChannels(EncoderInstance *inst, const BandState *before, double quality) {
    const int n = static_cast<int>(inst->channelCount);
    const SampleRateInfo *r = inst->rateInfo;
    const double kept = inst->quantTables.quality;
    inst->quantTables.quality = quality;
    for (int i = 0; i < n; i++) {
        ChannelCoder &c = inst->coders[i];
        c.maxSfb = before[i].maxSfb;
        c.bandCount = before[i].bandCount;
        const bool shortBlocks = c.blockType == EIGHT_SHORT_SEQUENCE;
        AACQuantize(&c, &inst->psyChannels[i], &inst->elements[i],
                    shortBlocks ? r->shortWidths : r->longWidths,
                    shortBlocks ? r->shortBandCount : r->longBandCount, inst->spectrum[i],
                    &inst->quantTables);
        // A decoder applies prediction only in transmitted bands: keep every
        // band that carries a prediction flag in the frame, so that no flag is
        // left to a decoder's memory of earlier frames.
        if (c.pred.predictionPresent && c.blockType != EIGHT_SHORT_SEQUENCE) {
            const int predBands = std::min(before[i].bandCount, c.pred.maxPredBands);
            if (c.maxSfb < predBands) c.maxSfb = c.bandCount = predBands;
        }
        // Likewise keep the bands whose long-term prediction was subtracted:
        // a decoder adds it back only in transmitted bands.
        if (c.ltp.ltpDataPresent) {
            int used = 0;
            for (int b = 0; b < std::min(before[i].bandCount, 40); b++)
                if (c.ltp.longUsed[b]) used = b + 1;
            if (c.maxSfb < used) c.maxSfb = c.bandCount = used;
        }
    }
    inst->quantTables.quality = kept;
    for (int i = 0; i < n; i++) {
        const ChannelElement &e = inst->elements[i];
        if (!(e.present && e.cpe && e.leading)) continue;
        ChannelCoder &a = inst->coders[i];
        ChannelCoder &b = inst->coders[e.partner];
        const int m = a.maxSfb > b.maxSfb ? a.maxSfb : b.maxSfb;
        a.maxSfb = a.bandCount = b.maxSfb = b.bandCount = m;
    }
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

void steerQuality(EncoderInstance *inst, int bytes) {
    const uint32_t bitRate = inst->config.bitRate;
    const int64_t target =
        static_cast<int64_t>(bitRate) * inst->channelCount * kBlockLength / inst->sampleRate;
    if (target == 0) return; // a rate too low to give one bit per frame
    const int64_t diff = static_cast<int64_t>(bytes) * 8 - target;
    inst->bitBalance = static_cast<int32_t>(inst->bitBalance + diff);
    const double x = 0.01 * inst->bitBalance / static_cast<double>(target);
    if ((diff > 0 && x > 0) || (diff < 0 && x < 0)) {
        const double step = x > 0.2 ? 0.2 : (x < -0.2 ? -0.2 : x);
        double q = inst->quantTables.quality * (1.0 - step);
        if (q > 300) q = 300;
        if (q < 50) q = 50;
        inst->quantTables.quality = q;
    }
}

} // namespace

extern "C" int nuboEncEncode(nuboEncHandle hEncoder, const void *input, uint32_t samples,
                             unsigned char *outputBuffer, int bufferSize) {
    EncoderInstance *inst = hEncoder;
    if (inst == nullptr) return -1;
    const EncoderConfig &cfg = inst->config;
    const uint32_t n = inst->channelCount;
    // Calls that cannot be served change nothing.
    if (samples > n * kBlockLength) return -1;
    if (samples != 0 && (input == nullptr || !inputFormatSupported(cfg.inputFormat))) return -1;
    if (cfg.outputFormat != NUBOENC_OUTPUT_RAW && cfg.outputFormat != NUBOENC_OUTPUT_ADTS)
        return -1;
    if (!objectTypeSupported(cfg.objectType) || cfg.mpegVersion > NUBOENC_MPEG2 ||
        (cfg.objectType == NUBOENC_LTP && cfg.mpegVersion != NUBOENC_MPEG4))
        return -1;
    if (outputBuffer == nullptr || bufferSize < 1) return -1;

    inst->frameCount++;
    if (samples == 0) {
        inst->flushCount++;
        if (inst->flushCount > 4) return 0;
    } else if (inst->flushCount > 4) {
        return 0;
    }

    const int channels = static_cast<int>(n);
    const SampleRateInfo *r = inst->rateInfo;
    GetChannelInfo(inst->elements, channels, static_cast<int>(cfg.useLfe));

    for (int i = 0; i < channels; i++) {
        stageChannel(inst, i, input, samples);
        const ChannelElement &e = inst->elements[i];
        if (!(e.lfe && !e.cpe))
            inst->psyModel->analyseBlock(&inst->fftTables, &inst->psyGlobal, &inst->psyChannels[i],
                                         inst->stageBuffer3[i], static_cast<int>(cfg.bandWidth),
                                         r->shortWidths, r->shortBandCount);
    }
    if (inst->frameCount <= 3) return 0;

    inst->psyModel->decideBlocks(inst->elements, &inst->psyGlobal, inst->psyChannels, r->longWidths,
                                 r->longBandCount, r->shortWidths, r->shortBandCount, channels);
    inst->psyModel->applyBlocks(inst->coders, inst->psyChannels, channels);
    if (cfg.blockControl == NUBOENC_BLOCKS_LONG || cfg.blockControl == NUBOENC_BLOCKS_SHORT) {
        const int type =
            cfg.blockControl == NUBOENC_BLOCKS_LONG ? ONLY_LONG_SEQUENCE : EIGHT_SHORT_SEQUENCE;
        for (int i = 0; i < channels; i++) inst->coders[i].blockType = type;
    }

    const int sampleRate = static_cast<int>(inst->sampleRate);
    const int bandWidth = static_cast<int>(cfg.bandWidth);
    for (int i = 0; i < channels; i++) {
        ChannelCoder &c = inst->coders[i];
        FilterBank(inst, &c, inst->stageBuffer0[i], inst->spectrum[i], inst->overlap[i], 0);
        if (c.blockType == EIGHT_SHORT_SEQUENCE) {
            for (int w = 0; w < 8; w++)
                specFilter(inst->spectrum[i] + 128 * w, sampleRate, bandWidth, 128);
        } else {
            specFilter(inst->spectrum[i], sampleRate, bandWidth, kBlockLength);
        }
        layOutBands(c, r);
        inst->elements[i].msMaskPresent = 0;
    }

    // Whether each pair will share one ics_info is settled now (the mid/side
    // stage sets it under the same condition), because the second channel of
    // such a pair must follow its leading channel's prediction decision.
    for (int i = 0; i < channels; i++) {
        ChannelElement &e = inst->elements[i];
        if (e.present && e.cpe && e.leading)
            e.commonWindow =
                cfg.allowMidSide && inst->coders[i].blockType == inst->coders[e.partner].blockType;
    }

    const int useTns = static_cast<int>(cfg.useTns);
    // The filter limits follow the object type and MPEG version in force
    // now: the host may change them through the record between frames, and
    // a refused configuration keeps its object type.
    if (useTns) TnsInit(inst);
    for (int i = 0; i < channels; i++) {
        ChannelCoder &c = inst->coders[i];
        if (!useTns || inst->elements[i].lfe)
            c.tns.tnsDataPresent = 0;
        else
            TnsEncode(&c.tns, c.maxSfb, c.maxSfb, c.blockType, c.bandOffsets, inst->spectrum[i]);
    }
    for (int i = 0; i < channels; i++) {
        ChannelCoder &c = inst->coders[i];
        const ChannelElement &e = inst->elements[i];
        TnsState *tns = (c.tns.tnsDataPresent && useTns) ? &c.tns : nullptr;
        if (e.present && !e.lfe && c.blockType != EIGHT_SHORT_SEQUENCE &&
            cfg.mpegVersion == NUBOENC_MPEG4 && cfg.objectType == NUBOENC_LTP)
            LtpEncode(inst, &c, &c.ltp, tns, inst->spectrum[i], inst->ltpHistory[i]);
        else
            c.ltp.ltpDataPresent = 0;
    }
    for (int i = 0; i < channels; i++) {
        ChannelCoder &c = inst->coders[i];
        if (cfg.objectType == NUBOENC_MAIN && !inst->elements[i].lfe) {
            const int bands = std::min(c.bandCount, c.pred.maxPredBands);
            PredCalcPrediction(inst->spectrum[i], c.requantized, c.blockType, bands,
                               c.blockType == EIGHT_SHORT_SEQUENCE ? r->shortWidths : r->longWidths,
                               inst->coders, inst->elements, i);
        } else {
            c.pred.predictionPresent = 0;
        }
    }

    for (int i = 0; i < channels; i++) {
        ChannelCoder &c = inst->coders[i];
        if (c.blockType == EIGHT_SHORT_SEQUENCE)
            SortForGrouping(&c, &inst->psyChannels[i], &inst->elements[i], r->shortWidths,
                            inst->spectrum[i]);
        CalcAvgEnrg(&c, inst->spectrum[i]);
        if (inst->elements[i].lfe && !inst->elements[i].cpe) c.maxSfb = c.bandCount = 3;
    }
    MSEncode(inst->coders, inst->elements, inst->spectrum, channels,
             static_cast<int>(cfg.allowMidSide));
    for (int i = 0; i < channels; i++) CalcAvgEnrg(&inst->coders[i], inst->spectrum[i]);

    // Quantize; a frame that would not fit the decoder's buffer, the ADTS
    // length field or the host's buffer is coded again more coarsely.
    BandState before[kMaxChannels];
    for (int i = 0; i < channels; i++)
        before[i] = {inst->coders[i].maxSfb, inst->coders[i].bandCount};
    int limit = channels * kMaxBytesPerChannel;
    if (cfg.outputFormat == NUBOENC_OUTPUT_ADTS && limit > kAdtsMaxFrameBytes)
        limit = kAdtsMaxFrameBytes;
    if (bufferSize < limit) limit = bufferSize;
    double quality = inst->quantTables.quality;
    quantizeChannels(inst, before, quality);
    while (countFrameBytes(inst, inst->coders, inst->elements, channels) > limit && quality > 1.0) {
        quality = quality * 0.7 < 1.0 ? 1.0 : quality * 0.7;
        quantizeChannels(inst, before, quality);
    }
    if (countFrameBytes(inst, inst->coders, inst->elements, channels) > limit) {
        // Even the coarsest quantization does not fit: send silence.
        for (int i = 0; i < channels; i++)
            std::memset(inst->spectrum[i], 0, kBlockLength * sizeof(double));
        quantizeChannels(inst, before, quality);
        if (countFrameBytes(inst, inst->coders, inst->elements, channels) > limit) return -1;
    }

    MSReconstruct(inst->coders, inst->elements, channels);
    for (int i = 0; i < channels; i++) rebuildLtpHistory(inst, i, useTns);

    BitStream *stream = OpenBitStream(bufferSize, outputBuffer);
    if (stream == nullptr) return -1;
    WriteBitstream(inst, inst->coders, inst->elements, stream, channels);
    const int bytes = CloseBitStream(stream);

    if (cfg.bitRate != 0) steerQuality(inst, bytes);
    return bytes;
}
