// Temporal noise shaping: one linear-prediction filter across frequency over
// the upper part of a long block's spectrum, computed from the spectrum itself
// and kept when its prediction gain is high enough.
#include "tools/tns.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/channel_coder.h"
#include "core/constants.h"
#include "core/encoder_instance.h"

namespace {

constexpr int kRateCount = 12;
constexpr int kMaxOrder = 20;

// First band of the TNS region per sampling-frequency index (96000 .. 8000
// Hz): close to 2 kHz.
constexpr uint16_t kStartBandLong[kRateCount] = {11, 12, 15, 16, 17, 20, 25, 26, 24, 28, 30, 31};
constexpr uint16_t kStartBandShort[kRateCount] = {2, 2, 2, 3, 3, 4, 6, 6, 8, 10, 10, 12};
// Highest band TNS may reach (TNS_MAX_BANDS of the Main and Low Complexity
// profiles, ISO/IEC 13818-7), long and short windows.
constexpr uint16_t kMaxBandsLong[kRateCount] = {31, 31, 34, 40, 42, 51, 46, 46, 42, 42, 42, 39};
constexpr uint16_t kMaxBandsShort[kRateCount] = {9, 9, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14};

constexpr double kMinPredictionGain = 1.4;
// Highest long-window filter order a decoder accepts outside the Main object
// type.
constexpr int kOrderLimitOtherTypes = 12;

// A filtered region of lines [first, end) within one window.
struct Region {
    int first;
    int end;
};

int clampIndex(int s) {
    return s < 0 ? 0 : (s >= kRateCount ? kRateCount - 1 : s);
}

int min3(int a, int b, int c) {
    int m = a < b ? a : b;
    return m < c ? m : c;
}

// Lines from the start band up to the stop band: start = min(startBand,
// maxBands, bandLimit), stop = min(maxBand, maxBands, bandLimit), both at
// least 0. windowLines bounds the result to one window.
Region regionOf(int startBand, int maxBands, int maxBand, int bandLimit, const int *bandOffsets,
                int windowLines) {
    int start = min3(startBand, maxBands, bandLimit);
    int stop = min3(maxBand, maxBands, bandLimit);
    if (start < 0) start = 0;
    if (stop < 0) stop = 0;
    Region r{0, 0};
    if (stop <= start) return r;
    r.first = bandOffsets[start];
    r.end = bandOffsets[stop];
    if (r.first < 0) r.first = 0;
    if (r.end > windowLines) r.end = windowLines;
    if (r.end < r.first) r.end = r.first;
    return r;
}

// All-zero analysis filter, in place: y[i] = x[i] + sum a[m] x[i -/+ m].
void analysisFilter(double *x, int n, int order, int direction, const double *a) {
    if (n <= 0 || order <= 0) return;
    double copy[kBlockLength];
    std::memcpy(copy, x, sizeof(double) * n);
    if (direction == 0) {
        for (int i = 0; i < n; i++) {
            double y = copy[i];
            const int top = order < i ? order : i;
            for (int m = 1; m <= top; m++) y += a[m] * copy[i - m];
            x[i] = y;
        }
    } else {
        for (int i = 0; i < n; i++) {
            double y = copy[i];
            const int top = order < n - 1 - i ? order : n - 1 - i;
            for (int m = 1; m <= top; m++) y += a[m] * copy[i + m];
            x[i] = y;
        }
    }
}

// All-pole synthesis filter, in place: the exact inverse of analysisFilter.
void synthesisFilter(double *x, int n, int order, int direction, const double *a) {
    if (n <= 0 || order <= 0) return;
    if (direction == 0) {
        for (int i = 0; i < n; i++) {
            double y = x[i];
            const int top = order < i ? order : i;
            for (int m = 1; m <= top; m++) y -= a[m] * x[i - m];
            x[i] = y;
        }
    } else {
        for (int i = n - 1; i >= 0; i--) {
            double y = x[i];
            const int top = order < n - 1 - i ? order : n - 1 - i;
            for (int m = 1; m <= top; m++) y -= a[m] * x[i + m];
            x[i] = y;
        }
    }
}

// Direct-form coefficients a[0..order] from reflection coefficients
// k[1..order] by the step-up recursion; a[order+1..20] are cleared.
void stepUp(const double *k, int order, double *a) {
    double next[kMaxOrder + 1];
    a[0] = 1.0;
    for (int m = 1; m <= order; m++) {
        for (int j = 1; j < m; j++) next[j] = a[j] + k[m] * a[m - j];
        for (int j = 1; j < m; j++) a[j] = next[j];
        a[m] = k[m];
    }
    for (int m = order + 1; m <= kMaxOrder; m++) a[m] = 0.0;
}

// Levinson-Durbin recursion on r[0..order] into reflection coefficients
// k[0..order] (k[0] = 1). Returns the prediction gain r[0] / E. A recursion
// whose error reaches zero (a perfectly predictable region) stops there with
// the remaining coefficients 0 and an infinite gain.
double levinson(const double *r, int order, double *k) {
    double a[kMaxOrder + 1] = {1.0};
    double next[kMaxOrder + 1];
    k[0] = 1.0;
    for (int m = 1; m <= order; m++) k[m] = 0.0;
    double error = r[0];
    for (int m = 1; m <= order; m++) {
        if (!(error > 0.0)) return HUGE_VAL;
        double acc = 0.0;
        for (int j = 0; j < m; j++) acc += a[j] * r[m - j];
        const double km = -acc / error;
        k[m] = km;
        for (int j = 1; j < m; j++) next[j] = a[j] + km * a[m - j];
        for (int j = 1; j < m; j++) a[j] = next[j];
        a[m] = km;
        error *= 1.0 - km * km;
    }
    if (!(error > 0.0)) return HUGE_VAL;
    return r[0] / error;
}

// Runs the first filter of every window that has one over the window's region.
void filterWindows(TnsState *tns, int maxBand, int bandLimit, int blockType, const int *bandOffsets,
                   double *spectrum, bool synthesis) {
    if (!tns->tnsDataPresent) return;
    const bool shortBlocks = blockType == EIGHT_SHORT_SEQUENCE;
    const int windows = shortBlocks ? 8 : 1;
    const int windowLines = shortBlocks ? kShortWindowLength : kBlockLength;
    const Region region = shortBlocks ? regionOf(tns->startBandShort, tns->maxBandsShort, maxBand,
                                                 bandLimit, bandOffsets, windowLines)
                                      : regionOf(tns->startBandLong, tns->maxBandsLong, maxBand,
                                                 bandLimit, bandOffsets, windowLines);
    const int n = region.end - region.first;
    if (n <= 0) return;
    for (int w = 0; w < windows; w++) {
        const TnsWindowData &win = tns->windows[w];
        if (win.numFilters == 0) continue;
        const TnsFilterData &filter = win.filters[0];
        const int order = filter.order > kMaxOrder ? kMaxOrder : filter.order;
        double *x = spectrum + w * windowLines + region.first;
        if (synthesis)
            synthesisFilter(x, n, order, filter.direction, filter.lpcCoefs);
        else
            analysisFilter(x, n, order, filter.direction, filter.lpcCoefs);
    }
}

} // namespace

int tnsQuantizeReflection(double k, double *dequantized) {
    // Four-bit quantization on the arcsine scale; positive and negative
    // values use different step sizes, so that the indices -8..7 cover -1..1.
    const double iqfac = 7.5 / (kPi / 2.0);
    const double iqfacNeg = 8.5 / (kPi / 2.0);
    if (k > 1.0) k = 1.0;
    if (k < -1.0) k = -1.0;
    int index = static_cast<int>(std::asin(k) * (k >= 0 ? iqfac : iqfacNeg) + 0.5);
    // k = 1 exactly would give 8, which four bits cannot carry.
    if (index > 7) index = 7;
    if (index < -8) index = -8;
    *dequantized = std::sin(index / (index >= 0 ? iqfac : iqfacNeg));
    return index;
}

extern "C" void TnsInit(EncoderInstance *inst) {
    const int s = clampIndex(inst->sampleRateIndex);
    const uint32_t objectType = inst->config.objectType;
    const bool mpeg2 = inst->config.mpegVersion == NUBOENC_MPEG2;
    const bool knownType =
        objectType == NUBOENC_MAIN || objectType == NUBOENC_LOW || objectType == NUBOENC_LTP;

    // Long-window order limit. Main keeps 20 except in MPEG-4 at 32000 Hz and
    // above (12). Low Complexity and LTP are limited to 12 at every rate:
    // decoders reject a long-window filter of a higher order outside the
    // Main object type.
    int maxOrderLong = kOrderLimitOtherTypes;
    if (objectType == NUBOENC_MAIN) maxOrderLong = (!mpeg2 && s <= 5) ? 12 : 20;

    const int channels = inst->channelCount > static_cast<uint32_t>(kMaxChannels)
                             ? kMaxChannels
                             : static_cast<int>(inst->channelCount);
    for (int c = 0; c < channels; c++) {
        TnsState &tns = inst->coders[c].tns;
        tns.startBandLong = kStartBandLong[s];
        tns.startBandShort = kStartBandShort[s];
        if (!knownType) continue;
        tns.maxBandsLong = kMaxBandsLong[s];
        tns.maxBandsShort = kMaxBandsShort[s];
        tns.maxOrderLong = maxOrderLong;
        tns.maxOrderShort = 7;
    }
}

extern "C" void TnsEncode(TnsState *tns, int maxBand, int bandLimit, int blockType,
                          const int *bandOffsets, double *spectrum) {
    tns->tnsDataPresent = 0;
    if (blockType == EIGHT_SHORT_SEQUENCE) return;

    TnsWindowData &win = tns->windows[0];
    TnsFilterData &filter = win.filters[0];
    win.numFilters = 0;
    win.coefResolution = 4;

    const Region region = regionOf(tns->startBandLong, tns->maxBandsLong, maxBand, bandLimit,
                                   bandOffsets, kBlockLength);
    const int n = region.end - region.first;
    double *x = spectrum + region.first;
    int p = tns->maxOrderLong;
    if (p < 0) p = 0;
    if (p > kMaxOrder) p = kMaxOrder;

    // Autocorrelation of the region, no window.
    double r[kMaxOrder + 1];
    for (int i = 0; i <= p; i++) {
        double acc = 0.0;
        for (int j = 0; j < n - i; j++) acc += x[j] * x[j + i];
        r[i] = acc;
    }

    double *k = filter.parcorCoefs;
    double gain = 0.0;
    if (r[0] == 0.0) {
        k[0] = 1.0;
        for (int m = 1; m <= p; m++) k[m] = 0.0;
    } else {
        gain = levinson(r, p, k);
    }
    if (!(gain > kMinPredictionGain)) return;

    win.numFilters = 1;
    tns->tnsDataPresent = 1;
    filter.direction = 0;
    filter.coefCompress = 0;
    filter.length = maxBand - tns->startBandLong;

    for (int m = 1; m <= p; m++) filter.coefIndices[m] = tnsQuantizeReflection(k[m], &k[m]);
    for (int m = p + 1; m <= kMaxOrder; m++) {
        k[m] = 0.0;
        filter.coefIndices[m] = 0;
    }

    // Drop trailing coefficients that quantized to zero.
    int order = 0;
    for (int m = p; m >= 1; m--) {
        if (std::fabs(k[m]) > 0.1) {
            order = m;
            break;
        }
        k[m] = 0.0;
    }
    filter.order = order;

    stepUp(k, order, filter.lpcCoefs);
    analysisFilter(x, n, order, 0, filter.lpcCoefs);
}

extern "C" void TnsEncodeFilterOnly(TnsState *tns, int maxBand, int bandLimit, int blockType,
                                    const int *bandOffsets, double *spectrum) {
    filterWindows(tns, maxBand, bandLimit, blockType, bandOffsets, spectrum, false);
}

extern "C" void TnsDecodeFilterOnly(TnsState *tns, int maxBand, int bandLimit, int blockType,
                                    const int *bandOffsets, double *spectrum) {
    filterWindows(tns, maxBand, bandLimit, blockType, bandOffsets, spectrum, true);
}
