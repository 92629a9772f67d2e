#include "tools/sbr_frequency_bands.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/sbr_frequency_tables.h"

namespace {

// The master table of frequency scale 2 (ten bands per octave in the lower
// region) with the alter scale on (the upper region 1.3 times coarser).
constexpr int kHalfBandsPerOctave = 5;
constexpr float kUpperRegionWarp = 1.3f;
// Noise floor bands per octave (the default of the header).
constexpr int kNoiseBandsPerOctave = 2;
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

// Band widths of a geometric division of start..stop into count bands, in
// the single precision a decoder computes them in.
void geometricWidths(int start, int stop, int count, int *widths) {
    const float base = std::pow(static_cast<float>(stop) / start, 1.0f / count);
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

// The borders of the master table, false when it has no valid bands.
bool buildMaster(int k0, int k2, SbrBands *b) {
    const bool twoRegions = kTwoRegionNumerator * k2 > kTwoRegionDenominator * k0;
    const int k1 = twoRegions ? 2 * k0 : k2;
    const int count0 =
        2 * static_cast<int>(std::lrint(
                kHalfBandsPerOctave * std::log2(static_cast<float>(k1) / static_cast<float>(k0))));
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
        2 * static_cast<int>(std::lrint(kHalfBandsPerOctave *
                                        std::log2(static_cast<float>(k2) / static_cast<float>(k1)) /
                                        kUpperRegionWarp));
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
bool deriveBands(int xoverBand, SbrBands *b) {
    if (xoverBand >= b->masterCount) return false;
    b->highCount = b->masterCount - xoverBand;
    for (int k = 0; k <= b->highCount; k++) b->high[k] = b->master[k + xoverBand];
    b->lowCount = (b->highCount + 1) / 2;
    const int odd = b->highCount & 1;
    b->low[0] = b->high[0];
    for (int k = 1; k <= b->lowCount; k++) b->low[k] = b->high[2 * k - odd];
    b->kx = b->high[0];
    if (b->kx > kLargestCrossover || b->high[b->highCount] > kQmfBands) return false;
    const float octaves = std::log2(static_cast<float>(b->k2) / static_cast<float>(b->kx));
    b->noiseCount = std::max(1, static_cast<int>(std::lrint(kNoiseBandsPerOctave * octaves)));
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
        const double border = stopMin * std::pow(64.0 / stopMin, (k + 1) / 13.0);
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
    if (!buildMaster(b.k0, b.k2, &b) || !deriveBands(header.xoverBand, &b)) return false;
    *bands = b;
    return true;
}

namespace {

// Rate per coded channel against the crossover and the top of the
// replicated band, in Hz.
struct LayoutRow {
    double rate, crossover, top;
};

// From 24 kbit/s per channel the core codes nearly all it can (up to 10-11.5
// kHz) and replication carries the band to 20 kHz: measured on music and
// speech, that beats a 6.5 kHz crossover with the top at 16 kHz by 0.6 ODG
// at 48 kbit/s stereo. At 16 kbit/s per channel a higher crossover starves
// the core (tonal music gets worse).
constexpr LayoutRow kChannelRows[] = {
    {8000, 3500, 12000},   {12000, 4500, 14000}, {16000, 5500, 17000},
    {24000, 10000, 20000}, {32000, 11000, 20000}, {48000, 11500, 20000},
};
// The one core channel of parametric stereo carries a stereo image that its
// upper bands hold hard-panned sources in: a crossover near 6 kHz keeps the
// core's upper bands, which the replication copies, from running out of
// bits (0.1-0.2 ODG below a 10 kHz crossover at 24 and 32 kbit/s, but
// without the holes a starved core leaves in dense high chords).
constexpr LayoutRow kParametricStereoRows[] = {
    {8000, 3500, 12000},  {16000, 4500, 17000},  {24000, 6000, 20000},
    {32000, 6000, 20000}, {48000, 9000, 20000},
};

template <size_t N>
void interpolateLayout(const LayoutRow (&rows)[N], double rate, double *crossover, double *top) {
    const double r = std::clamp(rate, rows[0].rate, rows[N - 1].rate);
    size_t k = 1;
    while (k < N - 1 && rows[k].rate < r) k++;
    const double t = (r - rows[k - 1].rate) / (rows[k].rate - rows[k - 1].rate);
    *crossover = rows[k - 1].crossover + t * (rows[k].crossover - rows[k - 1].crossover);
    *top = rows[k - 1].top + t * (rows[k].top - rows[k - 1].top);
}

} // namespace

bool chooseSbrHeader(int fs, uint32_t bitRatePerChannel, uint32_t bandwidth, bool parametricStereo,
                     SbrHeader *header) {
    double crossover = 0.0, top = 0.0;
    if (parametricStereo)
        interpolateLayout(kParametricStereoRows, bitRatePerChannel, &crossover, &top);
    else
        interpolateLayout(kChannelRows, bitRatePerChannel, &crossover, &top);
    if (bandwidth != 0) top = bandwidth;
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
            const SbrHeader candidate = {0, start, s, 0};
            if (!buildSbrBands(fs, candidate, &bands)) continue;
            const double hz = bands.k2 * hzPerBand;
            if (bestStop < 0 || std::abs(hz - top) <
                                    std::abs(sbrStopBand(fs, bestStop, bands.k0) * hzPerBand - top))
                bestStop = s;
        }
        if (bestStop >= 0) {
            *header = {0, start, bestStop, 0};
            return true;
        }
    }
    return false;
}
