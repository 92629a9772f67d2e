// The MDCT filter bank of the encoder: windowing of long, start, short and
// stop frames, the inverse filter bank that rebuilds a decoder's output, and
// band limiting of spectra.
#include "analysis/filter_bank.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/constants.h"
#include "core/encoder_instance.h"

namespace {

// The eight short windows, each 256 samples long and 128 apart, sit centred in the 2048-sample
// frame: the first starts at (1024 - 128) / 2 = 448 and the last ends at 448 + 9 * 128 = 1600. The
// two flat-part bounds below follow from these, 1600 - 128 = 1472 and 448 + 128 = 576.
constexpr int kShortStart = 448;    // first sample of the first short window
constexpr int kShortEnd = 1600;     // one past the last sample of the last short window
constexpr int kLongFlatEnd = 1472;  // start frame: flat part ends, short slope begins
constexpr int kStopFlatStart = 576; // stop frame: short slope ends, flat part begins

double *allocDoubles(size_t count) {
    return static_cast<double *>(std::malloc(sizeof(double) * count));
}

// Takes the pointer by reference so that the slot itself becomes null, which makes a second
// FilterBankEnd harmless.
void release(double *&buffer) {
    if (buffer != nullptr) {
        std::free(buffer);
        buffer = nullptr;
    }
}

// A start frame still rises with the long slope, because only its second half prepares for short
// windows; a stop frame is the mirror case.
bool risesLong(int blockType) {
    return blockType == ONLY_LONG_SEQUENCE || blockType == LONG_START_SEQUENCE;
}

bool fallsLong(int blockType) {
    return blockType == ONLY_LONG_SEQUENCE || blockType == LONG_STOP_SEQUENCE;
}

// Shape 1 selects the Kaiser-Bessel-derived tables and any other value the sine tables. Each table
// holds a rising half only, so callers read it backwards for the falling half.
const double *pickWindow(const EncoderInstance *inst, int shape, bool isLong) {
    if (shape == 1) return isLong ? inst->kbdLongWindow : inst->kbdShortWindow;
    return isLong ? inst->sineLongWindow : inst->sineShortWindow;
}

} // namespace

// Allocates the per-channel buffers and the four window tables. A failed allocation leaves its
// slot null and is not reported here. The channel count is compared as unsigned before the cast,
// so a huge value is clamped instead of turning negative.
extern "C" void FilterBankInit(EncoderInstance *inst) {
    const int channels = inst->channelCount < static_cast<uint32_t>(kMaxChannels)
                             ? static_cast<int>(inst->channelCount)
                             : kMaxChannels;
    for (int ch = 0; ch < channels; ch++) {
        // Twice the 1024 lines of a block, because the MDCT works in place on a whole windowed
        // frame of 2048 samples.
        inst->spectrum[ch] = allocDoubles(kFrameLength);
        // Zeroed, so that the first frame overlaps with silence.
        inst->overlap[ch] = static_cast<double *>(std::calloc(kBlockLength, sizeof(double)));
    }

    inst->sineLongWindow = allocDoubles(kBlockLength);
    inst->sineShortWindow = allocDoubles(kShortWindowLength);
    inst->kbdLongWindow = allocDoubles(kBlockLength);
    inst->kbdShortWindow = allocDoubles(kShortWindowLength);
    // The window functions take the full window length and write half of it, hence twice the table
    // size.
    if (inst->sineLongWindow) sineWindow(inst->sineLongWindow, 2 * kBlockLength);
    if (inst->sineShortWindow) sineWindow(inst->sineShortWindow, 2 * kShortWindowLength);
    if (inst->kbdLongWindow) kbdWindow(inst->kbdLongWindow, 2 * kBlockLength, 4.0);
    if (inst->kbdShortWindow) kbdWindow(inst->kbdShortWindow, 2 * kShortWindowLength, 6.0);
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

// Windows one frame of 2048 samples and transforms it in place in output. In overlapped mode
// (frameMode 0) input brings 1024 new samples and overlap supplies the 1024 before them; otherwise
// input is the whole frame and overlap is not used.
extern "C" void FilterBank(EncoderInstance *inst, ChannelCoder *coder, const double *input,
                           double *output, double *overlap, int frameMode) {
    double x[kFrameLength];
    if (frameMode != 0) {
        std::memcpy(x, input, sizeof(double) * kFrameLength);
    } else {
        std::memcpy(x, overlap, sizeof(double) * kBlockLength);
        std::memcpy(x + kBlockLength, input, sizeof(double) * kBlockLength);
        // Must follow the copy out of overlap above. It happens for every block type, even one the
        // switch does not handle, so the sample history stays continuous.
        std::memcpy(overlap, input, sizeof(double) * kBlockLength);
    }

    const int blockType = coder->blockType;
    // Whole-frame mode (the predicted signal of long-term prediction) always
    // uses the sine shape.
    const int riseShape = frameMode != 0 ? 0 : coder->prevWindowShape;
    // The rise takes the previous frame's shape because it overlaps that frame's falling half: the
    // two slopes must match for the time aliasing to cancel.
    const int fallShape = frameMode != 0 ? 0 : coder->windowShape;
    const double *W1 = pickWindow(inst, riseShape, risesLong(blockType));
    const double *W2 = pickWindow(inst, fallShape, fallsLong(blockType));
    double *y = output;

    switch (blockType) {
    case ONLY_LONG_SEQUENCE:
        for (int i = 0; i < kBlockLength; i++) y[i] = x[i] * W1[i];
        for (int i = 0; i < kBlockLength; i++)
            y[kBlockLength + i] = x[kBlockLength + i] * W2[kBlockLength - 1 - i];
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case LONG_START_SEQUENCE:
        for (int i = 0; i < kBlockLength; i++) y[i] = x[i] * W1[i];
        for (int i = kBlockLength; i < kLongFlatEnd; i++) y[i] = x[i];
        for (int i = 0; i < kShortWindowLength; i++)
            y[kLongFlatEnd + i] = x[kLongFlatEnd + i] * W2[kShortWindowLength - 1 - i];
        // With the long slope replaced by a short one ending at 1600, the rest of the frame
        // carries no weight.
        for (int i = kShortEnd; i < kFrameLength; i++) y[i] = 0.0;
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case LONG_STOP_SEQUENCE:
        for (int i = 0; i < kShortStart; i++) y[i] = 0.0;
        for (int i = 0; i < kShortWindowLength; i++)
            y[kShortStart + i] = x[kShortStart + i] * W1[i];
        for (int i = kStopFlatStart; i < kBlockLength; i++) y[i] = x[i];
        for (int i = 0; i < kBlockLength; i++)
            y[kBlockLength + i] = x[kBlockLength + i] * W2[kBlockLength - 1 - i];
        mdct(&inst->fftTables, y, kFrameLength);
        break;
    case EIGHT_SHORT_SEQUENCE:
        // Window w covers samples 448 + 128w to 703 + 128w. Ascending order matters: each
        // transform fills 256 values at output + 128w, of which the first 128 are kept as lines,
        // and the next window overwrites the other half.
        for (int w = 0; w < 8; w++) {
            const double *s = x + kShortStart + kShortWindowLength * w;
            double *o = output + kShortWindowLength * w;
            // Only the first window meets the previous frame; later ones overlap a neighbour in
            // this frame and so rise with the current shape.
            const double *Wa = w == 0 ? W1 : W2;
            for (int i = 0; i < kShortWindowLength; i++) o[i] = s[i] * Wa[i];
            for (int i = 0; i < kShortWindowLength; i++)
                o[kShortWindowLength + i] =
                    s[kShortWindowLength + i] * W2[kShortWindowLength - 1 - i];
            mdct(&inst->fftTables, o, 2 * kShortWindowLength);
        }
        break;
    default:
        // Not a window sequence: the spectrum is left as it was.
        break;
    }
}

// Inverse of FilterBank: transforms the lines back, windows them again and overlap-adds. An
// unknown block type returns before timeOut or overlap is touched.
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
    // The inverse transform works in place and doubles the length, so the lines are copied here
    // and the caller's spectrum stays unchanged.
    double t[kFrameLength];
    if (frameMode != 0)
        std::memset(o, 0, sizeof(double) * kBlockLength);
    else
        std::memcpy(o, overlap, sizeof(double) * kBlockLength);

    if (blockType == EIGHT_SHORT_SEQUENCE) {
        // Each window adds its rise to what is already there, then assigns its fall, which the
        // next window's rise adds to. The windows must therefore run in ascending order, and the
        // second half of o needs no clearing beforehand.
        for (int w = 0; w < 8; w++) {
            std::memcpy(t, spectrum + kShortWindowLength * w, sizeof(double) * kShortWindowLength);
            imdct(&inst->fftTables, t, 2 * kShortWindowLength);
            const double *Wa = w == 0 ? W1 : W2;
            double *rise = o + kShortStart + kShortWindowLength * w;
            double *fall = rise + kShortWindowLength;
            for (int i = 0; i < kShortWindowLength; i++) rise[i] += t[i] * Wa[i];
            for (int i = 0; i < kShortWindowLength; i++)
                fall[i] = t[kShortWindowLength + i] * W2[kShortWindowLength - 1 - i];
        }
        // These zeros become the tail of the saved overlap, from its sample 576 on, which lets a
        // following short or stop frame overwrite that range.
        for (int i = kShortEnd; i < kFrameLength; i++) o[i] = 0.0;
    } else {
        std::memcpy(t, spectrum, sizeof(double) * kBlockLength);
        imdct(&inst->fftTables, t, kFrameLength);
        if (blockType == LONG_STOP_SEQUENCE) {
            for (int i = 0; i < kShortWindowLength; i++)
                o[kShortStart + i] += t[kShortStart + i] * W1[i];
            // Assigned, not added: the window is 1 here, and the preceding start or short frame
            // left zeros in this part of the overlap. Samples before 448 keep the overlap alone.
            for (int i = kStopFlatStart; i < kBlockLength; i++) o[i] = t[i];
        } else {
            for (int i = 0; i < kBlockLength; i++) o[i] += t[i] * W1[i];
        }
        if (blockType == LONG_START_SEQUENCE) {
            for (int i = kBlockLength; i < kLongFlatEnd; i++) o[i] = t[i];
            for (int i = 0; i < kShortWindowLength; i++)
                o[kLongFlatEnd + i] = t[kLongFlatEnd + i] * W2[kShortWindowLength - 1 - i];
            for (int i = kShortEnd; i < kFrameLength; i++) o[i] = 0.0;
        } else {
            for (int i = 0; i < kBlockLength; i++)
                o[kBlockLength + i] = t[kBlockLength + i] * W2[kBlockLength - 1 - i];
        }
    }

    if (frameMode != 0) {
        std::memcpy(timeOut, o, sizeof(double) * kFrameLength);
    } else {
        // The first half is now complete; the second still lacks the next frame's rising half, so
        // it waits in overlap.
        std::memcpy(timeOut, o, sizeof(double) * kBlockLength);
        std::memcpy(overlap, o + kBlockLength, sizeof(double) * kBlockLength);
    }
}

// Clears the lines above bandWidth (Hz) in a spectrum whose lineCount lines span 0 to half the
// sampling rate.
extern "C" void specFilter(double *spectrum, int sampleRate, int bandWidth, int lineCount) {
    if (lineCount <= 0) return;
    const int64_t halfRate = sampleRate / 2;
    // A rate too small to halve has no band to keep to: nothing is cleared.
    if (halfRate <= 0) return;
    int64_t cut = static_cast<int64_t>(bandWidth) * lineCount / halfRate + 1;
    if (cut > lineCount) cut = lineCount;
    // A negative bandwidth can push the cut below zero, which would index before the array;
    // clamped, it clears the whole spectrum.
    if (cut < 0) cut = 0;
    for (int64_t i = cut; i < lineCount; i++) spectrum[i] = 0.0;
}
