#include "sbr/sbr_frequency_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/portable_math.h"
#include "sbr/sbr_frequency_tables.h"

namespace {

// Bands per octave of the master table's lower region for frequency scales
// 1, 2 and 3; the alter scale makes the upper region 1.3 times coarser.
constexpr int kBandsPerOctave[3] = {12, 10, 8};
constexpr float kUpperRegionWarp = 1.3f;
// A range above 2.2449 times its start (49 x stop > 110 x start) splits into
// two regions at twice the start.
constexpr int kTwoRegionNumerator = 49;
constexpr int kTwoRegionDenominator = 110;
// The crossover can be at most the core's highest band.
constexpr int kLargestCrossover = 32;

int rateClass(int fs) {
    if (fs < 22050) return 0;
    if (fs < 24000) return 1;
    if (fs < 32000) return 2;
    if (fs < 44100) return 3;
    if (fs <= 64000) return 4;
    return 5;
}

int rangeBase(int fs) {
    return fs < 32000 ? 3000 : (fs < 64000 ? 4000 : 5000);
}

int widestRange(int fs) {
    return fs <= 32000 ? 48 : (fs == 44100 ? 35 : 32);
}

// log2 of a single-precision ratio, rounded to single precision.
float log2Single(float x) {
    return static_cast<float>(portableLog2(x));
}

// Band widths of a geometric division of start..stop into count bands, in
// the single precision a decoder computes them in.
void geometricWidths(int start, int stop, int count, int *widths) {
    const float base =
        static_cast<float>(portablePow(static_cast<float>(stop) / start, 1.0f / count));
    float product = static_cast<float>(start);
    int previous = start;
    for (int k = 0; k < count - 1; k++) {
        product *= base;
        const int present = static_cast<int>(std::lrint(product));
        widths[k] = present - previous;
        previous = present;
    }
    widths[count - 1] = stop - previous;
}

// The borders of the master table, false when it has no valid bands (or
// the header asks for the linear scale, which this encoder does not use).
bool buildMaster(int k0, int k2, const SbrHeader &header, SbrBands *b) {
    if (header.freqScale < 1 || header.freqScale > 3) return false;
    const float halfBands = 0.5f * kBandsPerOctave[header.freqScale - 1];
    const float warp = header.alterScale ? kUpperRegionWarp : 1.0f;
    const bool twoRegions = kTwoRegionNumerator * k2 > kTwoRegionDenominator * k0;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int count0 =
        2 * static_cast<int>(std::lrint(
                halfBands * log2Single(static_cast<float>(k1) / static_cast<float>(k0))));
    if (count0 <= 0 || count0 > kSbrMaxMasterBands) return false;
    int widths0[kSbrMaxMasterBands];
    geometricWidths(k0, k1, count0, widths0);
    std::sort(widths0, widths0 + count0);
    b->master[0] = k0;
    for (int k = 0; k < count0; k++) {
        if (widths0[k] <= 0) return false;
        b->master[k + 1] = b->master[k] + widths0[k];
    }
    b->masterCount = count0;
    if (!twoRegions) return true;
    const int count1 =
        2 * static_cast<int>(std::lrint(
                halfBands * log2Single(static_cast<float>(k2) / static_cast<float>(k1)) / warp));
    if (count1 <= 0 || count0 + count1 > kSbrMaxMasterBands) return false;
    int widths1[kSbrMaxMasterBands];
    geometricWidths(k1, k2, count1, widths1);
    std::sort(widths1, widths1 + count1);
    // The upper region's narrowest band is widened to the lower region's
    // widest, so that band widths never shrink going up.
    const int widest0 = widths0[count0 - 1];
    if (widths1[0] < widest0) {
        const int change = std::min(widest0 - widths1[0], (widths1[count1 - 1] - widths1[0]) / 2);
        widths1[0] += change;
        widths1[count1 - 1] -= change;
        std::sort(widths1, widths1 + count1);
    }
    for (int k = 0; k < count1; k++) {
        if (widths1[k] <= 0) return false;
        b->master[count0 + k + 1] = b->master[count0 + k] + widths1[k];
    }
    b->masterCount = count0 + count1;
    return true;
}

// Envelope and noise-floor bands from the master table.
bool deriveBands(int xoverBand, int noiseBandsPerOctave, SbrBands *b) {
    if (xoverBand >= b->masterCount) return false;
    b->highCount = b->masterCount - xoverBand;
    for (int k = 0; k <= b->highCount; k++) b->high[k] = b->master[k + xoverBand];
    b->lowCount = (b->highCount + 1) / 2;
    const int odd = b->highCount & 1;
    b->low[0] = b->high[0];
    for (int k = 1; k <= b->lowCount; k++) b->low[k] = b->high[2 * k - odd];
    b->kx = b->high[0];
    if (b->kx > kLargestCrossover || b->high[b->highCount] > kQmfBands) return false;
    const float octaves = log2Single(static_cast<float>(b->k2) / static_cast<float>(b->kx));
    b->noiseCount = std::max(1, static_cast<int>(std::lrint(noiseBandsPerOctave * octaves)));
    if (b->noiseCount > kSbrMaxNoiseBands) return false;
    int index = 0;
    b->noise[0] = b->low[0];
    for (int k = 1; k <= b->noiseCount; k++) {
        index += (b->lowCount - index) / (b->noiseCount + 1 - k);
        b->noise[k] = b->low[index];
    }
    return true;
}

} // namespace

int sbrStartBand(int fs, int startFreq) {
    const int base = rangeBase(fs);
    const int startMin = ((base << 7) + fs / 2) / fs;
    return startMin + kSbrStartOffsets[rateClass(fs)][std::clamp(startFreq, 0, 15)];
}

int sbrStopBand(int fs, int stopFreq, int startBand) {
    if (stopFreq >= 14) return std::min(kQmfBands, (stopFreq == 14 ? 2 : 3) * startBand);
    const int base = rangeBase(fs);
    const int stopMin = ((base << 8) + fs / 2) / fs;
    int widths[kSbrStopSeriesLength];
    int previous = stopMin;
    for (int k = 0; k < kSbrStopSeriesLength; k++) {
        const double border = stopMin * portablePow(64.0 / stopMin, (k + 1) / 13.0);
        const int present = static_cast<int>(std::lround(border));
        widths[k] = present - previous;
        previous = present;
    }
    std::sort(widths, widths + kSbrStopSeriesLength);
    int k2 = stopMin;
    for (int k = 0; k < std::max(stopFreq, 0); k++) k2 += widths[k];
    return std::min(kQmfBands, k2);
}

bool buildSbrBands(int fs, const SbrHeader &header, SbrBands *bands) {
    SbrBands b{};
    b.k0 = sbrStartBand(fs, header.startFreq);
    b.k2 = sbrStopBand(fs, header.stopFreq, b.k0);
    if (b.k2 <= b.k0 || b.k2 - b.k0 > widestRange(fs)) return false;
    if (!buildMaster(b.k0, b.k2, header, &b) ||
        !deriveBands(header.xoverBand, header.noiseBands, &b))
        return false;
    *bands = b;
    return true;
}

namespace {

// The crossover and the top of the replicated band (Hz) for a rate per
// channel, interpolated between rows. Measured with PEAQ on music and
// speech at 48 kHz: at 16 kbit/s per channel the core does best with a low
// crossover that leaves it few bands to code fully; from 20 kbit/s on it
// takes a higher one, and the replicated band reaches 20 kHz from 24 kbit/s
// (at 48 kHz a header spans at most 32 bands, so a higher top needs a
// higher crossover).
void rateLayout(double bitRatePerChannel, double *crossover, double *top) {
    struct Row {
        double rate, crossover, top;
    };
    static const Row kRows[] = {
        {8000, 3000, 12000},  {12000, 3200, 14000}, {16000, 3375, 15375},  {20000, 6375, 18375},
        {24000, 8250, 20250}, {32000, 9000, 20500}, {48000, 10500, 21000},
    };
    constexpr int kRowCount = sizeof kRows / sizeof kRows[0];
    const double r = std::clamp(bitRatePerChannel, kRows[0].rate, kRows[kRowCount - 1].rate);
    int k = 1;
    while (k < kRowCount - 1 && kRows[k].rate < r) k++;
    const double t = (r - kRows[k - 1].rate) / (kRows[k].rate - kRows[k - 1].rate);
    *crossover = kRows[k - 1].crossover + t * (kRows[k].crossover - kRows[k - 1].crossover);
    *top = kRows[k - 1].top + t * (kRows[k].top - kRows[k - 1].top);
}

// With parametric stereo the one coded channel takes the layout of a channel
// of a coded pair at this much less rate: measured with PEAQ, a core at 24
// (32) kbit/s with the stereo data does best with the crossover and top that
// suit a pair at 16 (24) kbit/s per channel.
constexpr double kParametricStereoRateDiscount = 8000.0;

// The header fields besides the layout (measured with PEAQ as above): 3 dB
// steps for frames of several envelopes, whose bits the core gets; eight
// master bands per octave and one noise band per octave, fewer values per
// frame; and no limit on the decoder's gains, so that the replicated band
// keeps its energy where the patches copy a weak stretch of the core's
// spectrum (limited to 3 dB above their band's mean, the gains leave such
// bands up to 5 dB low in speech, 0.02-0.09 ODG less).
SbrHeader tunedHeader() {
    SbrHeader h = kSbrDefaultHeader;
    h.ampRes = 1;
    h.freqScale = 3;
    h.noiseBands = 1;
    h.limiterGains = 3;
    return h;
}

} // namespace

bool chooseSbrHeader(int fs, uint32_t bitRatePerChannel, uint32_t bandwidth, bool parametricStereo,
                     SbrHeader *header) {
    double crossover = 0.0, top = 0.0;
    const double rate = parametricStereo
                            ? std::max(0.0, bitRatePerChannel - kParametricStereoRateDiscount)
                            : static_cast<double>(bitRatePerChannel);
    rateLayout(rate, &crossover, &top);
    if (bandwidth != 0) top = bandwidth;
    const SbrHeader base = tunedHeader();
    const double hzPerBand = fs / 128.0;
    int bestStart = 0;
    for (int s = 0; s < kSbrStartIndices; s++)
        if (std::abs(sbrStartBand(fs, s) * hzPerBand - crossover) <
            std::abs(sbrStartBand(fs, bestStart) * hzPerBand - crossover))
            bestStart = s;
    // The stop nearest the top among the layouts a decoder takes; the start
    // moves down when no stop fits, and up from the nearest one when no start
    // below it fits either (a low crossover at 44.1 and 48 kHz, where every
    // stop lies too far above the lowest starts).
    for (int step = 0; step < kSbrStartIndices; step++) {
        const int start = step <= bestStart ? bestStart - step : step;
        int bestStop = -1;
        SbrBands bands;
        for (int s = 0; s < kSbrStopSeriesLength + 1; s++) {
            SbrHeader candidate = base;
            candidate.startFreq = start;
            candidate.stopFreq = s;
            if (!buildSbrBands(fs, candidate, &bands)) continue;
            const double hz = bands.k2 * hzPerBand;
            if (bestStop < 0 || std::abs(hz - top) <
                                    std::abs(sbrStopBand(fs, bestStop, bands.k0) * hzPerBand - top))
                bestStop = s;
        }
        if (bestStop >= 0) {
            *header = base;
            header->startFreq = start;
            header->stopFreq = bestStop;
            return true;
        }
    }
    return false;
}
