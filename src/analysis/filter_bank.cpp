// The MDCT filter bank of the encoder: windowing of long, start, short and
// stop frames, the inverse filter bank that rebuilds a decoder's output, and
// band limiting of spectra.
#include "analysis/filter_bank.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frontend/encoder_instance.h"

namespace {

constexpr int kFrameLength = 2048;
constexpr int kLongHalf = 1024;
constexpr int kShortHalf = 128;
constexpr int kShortStart = 448;    // first sample of the first short window
constexpr int kShortEnd = 1600;     // one past the last sample of the last short window
constexpr int kLongFlatEnd = 1472;  // start frame: flat part ends, short slope begins
constexpr int kStopFlatStart = 576; // stop frame: short slope ends, flat part begins

double *allocDoubles(size_t count) {
    return static_cast<double *>(std::malloc(sizeof(double) * count));
}

void release(double *&buffer) {
    if (buffer != nullptr) {
        std::free(buffer);
        buffer = nullptr;
    }
}

bool risesLong(int blockType) {
    return blockType == ONLY_LONG_SEQUENCE || blockType == LONG_START_SEQUENCE;
}

bool fallsLong(int blockType) {
    return blockType == ONLY_LONG_SEQUENCE || blockType == LONG_STOP_SEQUENCE;
}

const double *pickWindow(const EncoderInstance *inst, int shape, bool isLong) {
    if (shape == 1) return isLong ? inst->kbdLongWindow : inst->kbdShortWindow;
    return isLong ? inst->sineLongWindow : inst->sineShortWindow;
}

} // namespace

extern "C" void FilterBankInit(EncoderInstance *inst) {
    const int channels = inst->channelCount < static_cast<uint32_t>(kMaxChannels)
                             ? static_cast<int>(inst->channelCount)
                             : kMaxChannels;
    for (int ch = 0; ch < channels; ch++) {
        inst->spectrum[ch] = allocDoubles(kFrameLength);
        inst->overlap[ch] = static_cast<double *>(std::calloc(kLongHalf, sizeof(double)));
    }

    inst->sineLongWindow = allocDoubles(kLongHalf);
    inst->sineShortWindow = allocDoubles(kShortHalf);
    inst->kbdLongWindow = allocDoubles(kLongHalf);
    inst->kbdShortWindow = allocDoubles(kShortHalf);
    sineWindow(inst->sineLongWindow, 2 * kLongHalf);
    sineWindow(inst->sineShortWindow, 2 * kShortHalf);
    kbdWindow(inst->kbdLongWindow, 2 * kLongHalf, 4.0);
    kbdWindow(inst->kbdShortWindow, 2 * kShortHalf, 6.0);
}

extern "C" void FilterBankEnd(EncoderInstance *inst) {
    // Every slot is checked, so buffers of channels beyond a changed channel
    // count are not leaked.
    for (int ch = 0; ch < kMaxChannels; ch++) {
        release(inst->spectrum[ch]);
        release(inst->overlap[ch]);
    }
    release(inst->sineLongWindow);
    release(inst->sineShortWindow);
    release(inst->kbdLongWindow);
    release(inst->kbdShortWindow);
}

extern "C" void FilterBank(EncoderInstance *inst, ChannelCoder *coder, const double *input,
                           double *output, double *overlap, int frameMode) {
    double x[kFrameLength];
    if (frameMode != 0) {
        std::memcpy(x, input, sizeof(double) * kFrameLength);
    } else {
        std::memcpy(x, overlap, sizeof(double) * kLongHalf);
        std::memcpy(x + kLongHalf, input, sizeof(double) * kLongHalf);
        std::memcpy(overlap, input, sizeof(double) * kLongHalf);
    }

    const int blockType = coder->blockType;
    // Whole-frame mode (the predicted signal of long-term prediction) always
    // uses the sine shape.
    const int riseShape = frameMode != 0 ? 0 : coder->prevWindowShape;
    const int fallShape = frameMode != 0 ? 0 : coder->windowShape;
    const double *W1 = pickWindow(inst, riseShape, risesLong(blockType));
    const double *W2 = pickWindow(inst, fallShape, fallsLong(blockType));
    double *y = output;

    switch (blockType) {
    case ONLY_LONG_SEQUENCE:
        for (int i = 0; i < kLongHalf; i++) y[i] = x[i] * W1[i];
        for (int i = 0; i < kLongHalf; i++)
            y[kLongHalf + i] = x[kLongHalf + i] * W2[kLongHalf - 1 - i];
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case LONG_START_SEQUENCE:
        for (int i = 0; i < kLongHalf; i++) y[i] = x[i] * W1[i];
        for (int i = kLongHalf; i < kLongFlatEnd; i++) y[i] = x[i];
        for (int i = 0; i < kShortHalf; i++)
            y[kLongFlatEnd + i] = x[kLongFlatEnd + i] * W2[kShortHalf - 1 - i];
        for (int i = kShortEnd; i < kFrameLength; i++) y[i] = 0.0;
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case LONG_STOP_SEQUENCE:
        for (int i = 0; i < kShortStart; i++) y[i] = 0.0;
        for (int i = 0; i < kShortHalf; i++) y[kShortStart + i] = x[kShortStart + i] * W1[i];
        for (int i = kStopFlatStart; i < kLongHalf; i++) y[i] = x[i];
        for (int i = 0; i < kLongHalf; i++)
            y[kLongHalf + i] = x[kLongHalf + i] * W2[kLongHalf - 1 - i];
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case EIGHT_SHORT_SEQUENCE:
        for (int w = 0; w < 8; w++) {
            const double *s = x + kShortStart + kShortHalf * w;
            double *o = output + kShortHalf * w;
            const double *Wa = w == 0 ? W1 : W2;
            for (int i = 0; i < kShortHalf; i++) o[i] = s[i] * Wa[i];
            for (int i = 0; i < kShortHalf; i++)
                o[kShortHalf + i] = s[kShortHalf + i] * W2[kShortHalf - 1 - i];
            mdct(&inst->fftTables, o, 2 * kShortHalf);
        }
        break;
    default:
        // Not a window sequence: the spectrum is left as it was.
        break;
    }
}

extern "C" void IFilterBank(EncoderInstance *inst, ChannelCoder *coder, const double *spectrum,
                            double *timeOut, double *overlap, int frameMode) {
    const int blockType = coder->blockType;
    if (blockType < ONLY_LONG_SEQUENCE || blockType > LONG_STOP_SEQUENCE) return;

    // The decoder side of this system always uses the sine shape.
    const double *W1 = risesLong(blockType) ? inst->sineLongWindow : inst->sineShortWindow;
    const double *W2 = fallsLong(blockType) ? inst->sineLongWindow : inst->sineShortWindow;

    // Accumulation frame: the first half starts from the previous frame's
    // windowed second half (overlapped mode) or from silence (whole frame).
    double o[kFrameLength];
    double t[kFrameLength];
    if (frameMode != 0)
        std::memset(o, 0, sizeof(double) * kLongHalf);
    else
        std::memcpy(o, overlap, sizeof(double) * kLongHalf);

    if (blockType == EIGHT_SHORT_SEQUENCE) {
        for (int w = 0; w < 8; w++) {
            std::memcpy(t, spectrum + kShortHalf * w, sizeof(double) * kShortHalf);
            imdct(&inst->fftTables, t, 2 * kShortHalf);
            const double *Wa = w == 0 ? W1 : W2;
            double *rise = o + kShortStart + kShortHalf * w;
            double *fall = rise + kShortHalf;
            for (int i = 0; i < kShortHalf; i++) rise[i] += t[i] * Wa[i];
            for (int i = 0; i < kShortHalf; i++)
                fall[i] = t[kShortHalf + i] * W2[kShortHalf - 1 - i];
        }
        for (int i = kShortEnd; i < kFrameLength; i++) o[i] = 0.0;
    } else {
        std::memcpy(t, spectrum, sizeof(double) * kLongHalf);
        imdct(&inst->fftTables, t, kFrameLength);
        if (blockType == LONG_STOP_SEQUENCE) {
            for (int i = 0; i < kShortHalf; i++) o[kShortStart + i] += t[kShortStart + i] * W1[i];
            for (int i = kStopFlatStart; i < kLongHalf; i++) o[i] = t[i];
        } else {
            for (int i = 0; i < kLongHalf; i++) o[i] += t[i] * W1[i];
        }
        if (blockType == LONG_START_SEQUENCE) {
            for (int i = kLongHalf; i < kLongFlatEnd; i++) o[i] = t[i];
            for (int i = 0; i < kShortHalf; i++)
                o[kLongFlatEnd + i] = t[kLongFlatEnd + i] * W2[kShortHalf - 1 - i];
            for (int i = kShortEnd; i < kFrameLength; i++) o[i] = 0.0;
        } else {
            for (int i = 0; i < kLongHalf; i++)
                o[kLongHalf + i] = t[kLongHalf + i] * W2[kLongHalf - 1 - i];
        }
    }

    if (frameMode != 0) {
        std::memcpy(timeOut, o, sizeof(double) * kFrameLength);
    } else {
        std::memcpy(timeOut, o, sizeof(double) * kLongHalf);
        std::memcpy(overlap, o + kLongHalf, sizeof(double) * kLongHalf);
    }
}

extern "C" void specFilter(double *spectrum, int sampleRate, int bandWidth, int lineCount) {
    if (lineCount <= 0) return;
    const int64_t halfRate = sampleRate / 2;
    // A rate too small to halve has no band to keep to: nothing is cleared.
    if (halfRate <= 0) return;
    int64_t cut = static_cast<int64_t>(bandWidth) * lineCount / halfRate + 1;
    if (cut > lineCount) cut = lineCount;
    if (cut < 0) cut = 0;
    for (int64_t i = cut; i < lineCount; i++) spectrum[i] = 0.0;
}
