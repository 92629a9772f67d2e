// AAC frame syntax: optional ADTS header, a program configuration for layouts
// without a standard channel configuration, the encoder-name fill element in
// the first frame, the channel elements, and the end element. Every element
// writer counts exactly what it writes, so the frame can be counted first (for
// the ADTS frame length) and written second.
#include "bitstream/frame_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bitstream/channel_layout.h"
#include "core/bit_stream.h"
#include "core/encoder_instance.h"
#include "core/frame_extension.h"

namespace {

enum ElementId { ID_SCE = 0, ID_CPE = 1, ID_LFE = 3, ID_PCE = 5, ID_FIL = 6, ID_END = 7 };

int writeAdtsHeader(const EncoderInstance *inst, int channelConfiguration, BitStream *stream) {
    const EncoderConfig &cfg = inst->config;
    writeBitField(stream, 0xFFF, 12);                    // syncword
    writeBitField(stream, cfg.mpegVersion, 1);           // ID
    writeBitField(stream, 0, 2);                         // layer
    writeBitField(stream, 1, 1);                         // protection_absent
    writeBitField(stream, cfg.objectType - 1, 2);        // profile
    writeBitField(stream, inst->sampleRateIndex, 4);     // sampling_frequency_index
    writeBitField(stream, 0, 1);                         // private_bit
    writeBitField(stream, channelConfiguration, 3);      // channel_configuration
    writeBitField(stream, 0, 1);                         // original_copy
    writeBitField(stream, 0, 1);                         // home
    writeBitField(stream, 0, 1);                         // copyright_identification_bit
    writeBitField(stream, 0, 1);                         // copyright_identification_start
    writeBitField(stream, inst->frameBytes, 13);         // frame_length
    writeBitField(stream, inst->adtsBufferFullness, 11); // adts_buffer_fullness
    writeBitField(stream, 0, 2);                         // number_of_raw_data_blocks_in_frame
    return 56;
}

int writeTnsData(const ChannelCoder *coder, BitStream *stream, int write) {
    const TnsState &tns = coder->tns;
    const bool shortBlocks = coder->blockType == EIGHT_SHORT_SEQUENCE;
    const int windows = shortBlocks ? 8 : 1;
    const int filtBits = shortBlocks ? 1 : 2;
    const int lengthBits = shortBlocks ? 4 : 6;
    const int orderBits = shortBlocks ? 3 : 5;
    int bits = 0;
    for (int w = 0; w < windows; w++) {
        const TnsWindowData &win = tns.windows[w];
        bits += countedField(stream, win.numFilters, filtBits, write);
        if (win.numFilters == 0) continue;
        bits += countedField(stream, win.coefResolution - 3, 1, write);
        for (int f = 0; f < win.numFilters; f++) {
            const TnsFilterData &filter = win.filters[f];
            bits += countedField(stream, filter.length, lengthBits, write);
            bits += countedField(stream, filter.order, orderBits, write);
            if (filter.order == 0) continue;
            bits += countedField(stream, filter.direction, 1, write);
            bits += countedField(stream, filter.coefCompress, 1, write);
            const int coefBits = win.coefResolution - filter.coefCompress;
            for (int m = 1; m <= filter.order; m++)
                bits += countedField(stream, static_cast<uint32_t>(filter.coefIndices[m]), coefBits,
                                     write);
        }
    }
    return bits;
}

int writePredictionData(const ChannelCoder *coder, BitStream *stream, int write) {
    const PredictorState &pred = coder->pred;
    int bits = countedField(stream, pred.predictionPresent, 1, write);
    if (!pred.predictionPresent) return bits;
    const int reset = pred.resetGroup != -1;
    bits += countedField(stream, reset, 1, write);
    if (reset) bits += countedField(stream, pred.resetGroup, 5, write);
    const int bands = coder->bandCount < pred.maxPredBands ? coder->bandCount : pred.maxPredBands;
    for (int b = 0; b < bands; b++) bits += countedField(stream, pred.predictionUsed[b], 1, write);
    return bits;
}

} // namespace

int writeLtpData(ChannelCoder *coder, BitStream *stream, int write) {
    const LtpState &ltp = coder->ltp;
    int bits = countedField(stream, ltp.ltpDataPresent, 1, write);
    if (!ltp.ltpDataPresent) return bits;
    bits += countedField(stream, ltp.lag, 11, write);
    bits += countedField(stream, ltp.coefIndex, 3, write);
    const int bands = coder->bandCount < 40 ? coder->bandCount : 40;
    for (int b = 0; b < bands; b++) bits += countedField(stream, ltp.longUsed[b], 1, write);
    return bits;
}

namespace {

// ics_info; with announceLtp set, predictor_data_present is 1 even when the
// channel itself does not use long-term prediction (see writePairElement).
int writeIcsInfoFields(ChannelCoder *coder, ChannelCoder *second, int announceLtp,
                       BitStream *stream, int objectType, int write) {
    int bits = countedField(stream, 0, 1, write); // ics_reserved_bit
    bits += countedField(stream, coder->blockType, 2, write);
    bits += countedField(stream, coder->windowShape, 1, write);
    if (coder->blockType == EIGHT_SHORT_SEQUENCE) {
        bits += countedField(stream, coder->maxSfb, 4, write);
        // scale_factor_grouping: 1 where a window continues the group of the
        // window before it.
        int groupOf[8] = {0};
        int window = 0;
        for (int g = 0; g < coder->groupCount && g < 8; g++)
            for (int k = 0; k < coder->groupLengths[g] && window < 8; k++) groupOf[window++] = g;
        for (int w = 1; w < 8; w++)
            bits += countedField(stream, groupOf[w] == groupOf[w - 1], 1, write);
        return bits;
    }
    bits += countedField(stream, coder->maxSfb, 6, write);
    if (objectType == NUBOENC_LTP) {
        const int present =
            coder->ltp.ltpDataPresent || (second && second->ltp.ltpDataPresent) || announceLtp;
        bits += countedField(stream, present, 1, write);
        if (present) {
            bits += writeLtpData(coder, stream, write);
            if (second) bits += writeLtpData(second, stream, write);
        }
    } else {
        bits += writePredictionData(coder, stream, write);
    }
    return bits;
}

// The channel's spectral codewords, in order. Written, they are gathered into
// fields of 32 bits, far fewer than there are codewords.
int writeSpectralCodewords(const ChannelCoder *coder, BitStream *stream, int write) {
    int bits = 0;
    uint64_t pending = 0; // the last pendingBits bits are still to be written
    int pendingBits = 0;
    for (int k = 0; k < coder->codewordCount; k++) {
        const int length = coder->codewordLengths[k];
        if (length <= 0) continue;
        bits += length;
        if (!write) continue;
        const int n = length < 32 ? length : 32;
        const uint32_t value = static_cast<uint32_t>(coder->codewordValues[k]);
        pending = (pending << n) | (n == 32 ? value : value & ((1u << n) - 1u));
        pendingBits += n;
        if (pendingBits >= 32) {
            pendingBits -= 32;
            writeBitField(stream, static_cast<uint32_t>(pending >> pendingBits), 32);
        }
    }
    if (pendingBits > 0)
        writeBitField(stream, static_cast<uint32_t>(pending & ((1u << pendingBits) - 1u)),
                      pendingBits);
    return bits;
}

int writeChannelStreamFields(ChannelCoder *coder, BitStream *stream, int sharedWindow,
                             int announceLtp, int objectType, int write);

} // namespace

int writeIcsInfo(ChannelCoder *coder, ChannelCoder *second, BitStream *stream, int objectType,
                 int write) {
    return writeIcsInfoFields(coder, second, 0, stream, objectType, write);
}

int writeChannelStream(ChannelCoder *coder, BitStream *stream, int sharedWindow, int objectType,
                       int write) {
    return writeChannelStreamFields(coder, stream, sharedWindow, 0, objectType, write);
}

namespace {

int writeChannelStreamFields(ChannelCoder *coder, BitStream *stream, int sharedWindow,
                             int announceLtp, int objectType, int write) {
    int bits = countedField(stream, coder->globalGain, 8, write);
    if (!sharedWindow)
        bits += writeIcsInfoFields(coder, nullptr, announceLtp, stream, objectType, write);
    bits += SortBookNumbers(coder, stream, write);
    bits += WriteScalefactors(coder, stream, write);
    bits += countedField(stream, 0, 1, write); // pulse_data_present
    bits += countedField(stream, coder->tns.tnsDataPresent, 1, write);
    if (coder->tns.tnsDataPresent) bits += writeTnsData(coder, stream, write);
    bits += countedField(stream, 0, 1, write); // gain_control_data_present
    bits += writeSpectralCodewords(coder, stream, write);
    return bits;
}

} // namespace

int writePairElement(ChannelCoder *left, ChannelCoder *right, ChannelElement *element,
                     BitStream *stream, int objectType, int write) {
    int bits = countedField(stream, ID_CPE, 3, write);
    bits += countedField(stream, element->tag, 4, write);
    bits += countedField(stream, element->commonWindow, 1, write);
    if (element->commonWindow) {
        bits += writeIcsInfo(left, right, stream, objectType, write);
        bits += countedField(stream, element->msMaskPresent, 2, write);
        if (element->msMaskPresent == 1)
            for (int g = 0; g < left->groupCount; g++)
                for (int b = 0; b < left->maxSfb; b++)
                    bits += countedField(stream, element->msUsed[g * left->maxSfb + b], 1, write);
    }
    // Without a shared ics_info, some decoders apply the second channel's
    // long-term prediction only when the first channel announces predictor
    // data, and keep a channel's previous prediction flags when its own
    // announcement is missing. So when either channel of the pair predicts,
    // both announce predictor data and state their own ltp_data_present.
    const int announce =
        !element->commonWindow && (left->ltp.ltpDataPresent || right->ltp.ltpDataPresent);
    bits +=
        writeChannelStreamFields(left, stream, element->commonWindow, announce, objectType, write);
    bits +=
        writeChannelStreamFields(right, stream, element->commonWindow, announce, objectType, write);
    return bits;
}

int writeNameFill(BitStream *stream, const char *version, int write) {
    char text[64];
    const int n = std::snprintf(text, sizeof text, "ridizov %s", version ? version : "");
    const int length = n < 0 ? 0 : (n >= static_cast<int>(sizeof text) ? sizeof text - 1 : n);
    const int count = length + 4; // payload bytes
    const int start = stream->bitsWritten;
    int bits = countedField(stream, ID_FIL, 3, write);
    if (count <= 14) {
        bits += countedField(stream, count, 4, write);
    } else {
        bits += countedField(stream, 15, 4, write);
        bits += countedField(stream, count - 14, 8, write);
    }
    // The text starts on a byte boundary: pad from the count fields to the
    // next boundary, and close the payload with the complementary bits.
    const int align = ((-(start + 7)) % 8 + 8) % 8;
    bits += countedField(stream, 0, align, write);
    bits += countedField(stream, 0, 8, write);
    bits += countedField(stream, 0, 8, write);
    for (int i = 0; i < length; i++)
        bits += countedField(stream, static_cast<unsigned char>(text[i]), 8, write);
    bits += countedField(stream, 0, 8, write);
    bits += countedField(stream, 0, 8 - align, write);
    return bits;
}

namespace {

// Fill elements of extension type EXT_FILL that take up `room` bits but
// fewer than eight (which the frame's closing alignment takes); a decoder
// skips them. One element carries up to 269 payload bytes.
int writePadding(BitStream *stream, int room, int write) {
    constexpr int kSmallElementBits = 7;  // ID_FIL and a 4-bit count
    constexpr int kLargeElementBits = 15; // ... and the 8-bit escape count
    constexpr int kLargestSmallCount = 14;
    constexpr int kLargestCount = 14 + 255;
    int bits = 0;
    while (room - bits >= kSmallElementBits) {
        const int left = room - bits;
        const bool large = left >= kLargeElementBits + 8 * kLargestSmallCount;
        const int count = large ? std::min(kLargestCount, (left - kLargeElementBits) / 8)
                                : (left - kSmallElementBits) / 8;
        bits += countedField(stream, ID_FIL, 3, write);
        if (large) {
            bits += countedField(stream, 15, 4, write);
            bits += countedField(stream, count - 14, 8, write);
        } else {
            bits += countedField(stream, count, 4, write);
        }
        if (count == 0) continue;
        bits += countedField(stream, 0, 4, write); // extension_type EXT_FILL
        bits += countedField(stream, 0, 4, write); // fill_nibble
        for (int i = 1; i < count; i++) bits += countedField(stream, 0xA5, 8, write); // fill_byte
    }
    return bits;
}

// The call of a stream (EncoderInstance::frameCount once counted) that
// returns its first frame, which carries the name: the pipeline's delay
// after the first call.
constexpr uint32_t kFirstFrameCall = 4;

// The frame's elements after the header, each channel element (from
// writeElement(i, element, stream, write), i its first channel) followed by
// its extension (if any); counts when write is 0. position is the bit
// position at which the elements start, for the alignment that the program
// configuration and the name need. paddedBytes > 0 pads the frame with fill
// elements up to that size.
template <typename ElementWriter>
int writeElements(EncoderInstance *inst, ChannelElement *elements, const FrameExtension *extension,
                  BitStream *stream, int channelCount, const ChannelLayout &layout, int position,
                  bool firstFrame, int paddedBytes, int write, ElementWriter &&writeElement) {
    const EncoderConfig &cfg = inst->config;
    // A counting pass has no stream to align against; count on a scratch
    // writer that follows the position without storing anything.
    BitStream counter = {nullptr, position, 0, position};
    BitStream *s = write ? stream : &counter;
    int bits = 0;
    auto account = [&](int added) {
        bits += added;
        if (!write) counter.bitsWritten = counter.bitPosition = position + bits;
    };
    // The program configuration comes first: a decoder that meets an ADTS
    // stream without knowing its layout learns it from this element, and
    // FFmpeg's rejects a frame whose first element is not one it can place
    // yet (the name's fill element before it lost the first frame, and a
    // stream of one frame decoded to nothing).
    if (cfg.outputFormat == NUBOENC_OUTPUT_ADTS && layout.channelConfiguration == 0) {
        account(countedField(s, ID_PCE, 3, write));
        account(writeProgramConfig(inst, &layout, s, write));
    }
    if (firstFrame) account(writeNameFill(s, cfg.name, write));
    for (int i = 0; i < channelCount; i++) {
        ChannelElement &e = elements[i];
        if (!e.present || (e.cpe && !e.leading)) continue;
        account(writeElement(i, e, s, write));
        // An extension follows the element it extends.
        if (extension != nullptr) account(extension->write(extension->context, i, s, write));
    }
    // Padding up to the size the engine asked for, the end element included.
    if (paddedBytes > 0) account(writePadding(s, 8 * paddedBytes - (position + bits + 3), write));
    account(countedField(s, ID_END, 3, write));
    return bits;
}

// The elements of the frame the coders hold.
int writeCodedElements(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                       const FrameExtension *extension, BitStream *stream, int channelCount,
                       const ChannelLayout &layout, int position, int write) {
    const int objectType = static_cast<int>(inst->config.objectType);
    auto element = [&](int i, ChannelElement &e, BitStream *s, int w) {
        if (e.cpe) return writePairElement(&coders[i], &coders[e.partner], &e, s, objectType, w);
        int bits = countedField(s, e.lfe ? ID_LFE : ID_SCE, 3, w);
        bits += countedField(s, e.tag, 4, w);
        bits += writeChannelStream(&coders[i], s, 0, objectType, w);
        return bits;
    };
    return writeElements(inst, elements, extension, stream, channelCount, layout, position,
                         inst->frameCount == kFirstFrameCall, inst->paddedFrameBytes, write,
                         element);
}

// A channel of a frame sent as silence with the most side information such
// a frame keeps (see fitOrSilence): every band of the block type's layout
// in every window group, none coded; under LTP the long-term prediction of
// every band it flags, with the temporal noise shaping of the largest
// filter, under Main the predictors' reset and flags.
void describeSilentChannel(ChannelCoder &c, const EncoderInstance *inst, int blockType) {
    const SampleRateInfo *r = inst->rateInfo;
    const EncoderConfig &cfg = inst->config;
    const bool shortBlocks = blockType == EIGHT_SHORT_SEQUENCE;
    c.blockType = blockType;
    c.windowShape = 0;
    c.globalGain = 0;
    c.groupCount = shortBlocks ? kShortWindows : 1;
    for (int g = 0; g < 8; g++) c.groupLengths[g] = 1;
    c.maxSfb = shortBlocks ? r->shortBandCount : r->longBandCount;
    c.bandCount = c.maxSfb * c.groupCount;
    std::memset(c.codebooks, 0, sizeof c.codebooks);
    c.codewordCount = 0;
    const bool ltp = !shortBlocks && cfg.objectType == NUBOENC_LTP;
    c.ltp.ltpDataPresent = ltp;
    std::memset(c.ltp.longUsed, 0, sizeof c.ltp.longUsed);
    c.ltp.lag = 0;
    c.ltp.coefIndex = 0;
    c.tns.tnsDataPresent = ltp && cfg.useTns;
    TnsWindowData &w = c.tns.windows[0];
    w.numFilters = 1;
    w.coefResolution = 4;
    w.filters[0] = TnsFilterData{};
    w.filters[0].order = kTnsLargestOrder;
    c.pred.predictionPresent = !shortBlocks && cfg.objectType == NUBOENC_MAIN;
    c.pred.resetGroup = 1;
    c.pred.maxPredBands = GetMaxPredSfb(inst->sampleRateIndex);
}

} // namespace

int countSilentFrameBound(EncoderInstance *inst, ChannelElement *elements, int channelCount,
                          const FrameExtension *extension, uint32_t call) {
    ChannelLayout layout;
    describeChannelLayout(inst, &layout);
    const int objectType = static_cast<int>(inst->config.objectType);
    ChannelCoder *c = inst->silentCoders;
    // The largest over the block types and, for a pair, with and without a
    // shared window.
    auto element = [&](int, ChannelElement &e, BitStream *s, int) {
        int most = 0;
        for (const int blockType : {ONLY_LONG_SEQUENCE, EIGHT_SHORT_SEQUENCE}) {
            describeSilentChannel(c[0], inst, blockType);
            describeSilentChannel(c[1], inst, blockType);
            if (!e.cpe) {
                most = std::max(most, 7 + writeChannelStream(&c[0], s, 0, objectType, 0));
                continue;
            }
            ChannelElement pair = e;
            pair.msMaskPresent = 0;
            for (const int shared : {0, 1}) {
                pair.commonWindow = shared;
                most = std::max(most, writePairElement(&c[0], &c[1], &pair, s, objectType, 0));
            }
        }
        return most;
    };
    const int header = inst->config.outputFormat == NUBOENC_OUTPUT_ADTS ? 56 : 0;
    // A frame of silence is never padded: the bound is its own size.
    const int bits = header + writeElements(inst, elements, extension, nullptr, channelCount,
                                            layout, header, call == kFirstFrameCall, 0, 0, element);
    return (bits + 7) / 8;
}

int countFrameBytes(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                    int channelCount) {
    ChannelLayout layout;
    describeChannelLayout(inst, &layout);
    const int header = inst->config.outputFormat == NUBOENC_OUTPUT_ADTS ? 56 : 0;
    const int bits = header + writeCodedElements(inst, coders, elements, inst->extension, nullptr,
                                                 channelCount, layout, header, 0);
    return (bits + 7) / 8;
}

int writeFrameOfSize(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                     const FrameExtension *extension, BitStream *stream, int channelCount,
                     int frameBytes) {
    ChannelLayout layout;
    describeChannelLayout(inst, &layout);
    inst->frameBytes = frameBytes;
    const int start = stream->bitsWritten;
    if (inst->config.outputFormat == NUBOENC_OUTPUT_ADTS)
        writeAdtsHeader(inst, layout.channelConfiguration, stream);
    writeCodedElements(inst, coders, elements, extension, stream, channelCount, layout,
                       stream->bitsWritten - start, 1);
    const int pad = (8 - stream->bitsWritten % 8) % 8;
    writeBitField(stream, 0, pad);
    return stream->bitsWritten - start;
}

extern "C" int WriteBitstream(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                              BitStream *stream, int channelCount) {
    const int frameBytes = countFrameBytes(inst, coders, elements, channelCount);
    return writeFrameOfSize(inst, coders, elements, inst->extension, stream, channelCount,
                            frameBytes);
}
