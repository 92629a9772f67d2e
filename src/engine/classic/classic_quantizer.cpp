// The classic engine's quantizer: one channel's spectrum from the quality
// factor, through per-band noise targets, a gain search per band, an energy
// correction of the scale factors, the reconstructed spectrum, codebooks and
// codewords.
#include "engine/classic/classic_quantizer.h"

#include <cmath>
#include <cstring>

#include "core/channel_coder.h"
#include "core/constants.h"
#include "core/portable_math.h"
#include "dsp/dsp_kernels.h"

namespace {

// A line is present when its magnitude exceeds this.
constexpr double kPresentLine = 1e-20;
// Spectral magnitudes are limited to this, far beyond anything the AAC
// syntax can represent (8191^(4/3) * 2^(155/4) ~ 8e16), so that sums of
// squares and gains stay finite for any input.
constexpr double kLargestLine = 1e17;

// Noise targets.
constexpr float kQualityNumerator = 132.0f;
constexpr double kLongTargetFactor = 1.12;
constexpr double kShortTargetFactor = 0.65;
constexpr double kExponentSlope = 0.1;
constexpr double kExponentBase = 0.3;
constexpr double kTargetConstant = 0.075;
constexpr double kRatioWeight = 1.4;
constexpr int kWindowBelow = 2;     // long-block energy window: peak - 2 ..
constexpr int kWindowAbove = 3;     // .. peak + 3 (exclusive)
constexpr float kCodedPeak = 10.0f; // bands quieter than this stay uncoded

// Gain search.
constexpr double kGainIndexFactor = 7.694373551407809; // 16 / (3 ln 2)
constexpr float kGainIndexBias = 0.5f;
constexpr double kInitialBest = 1e50;
constexpr double kInitialStep = 0.25;
constexpr double kSumFloor = 1e-6;
constexpr double kNoiseExponent = -0.666;
constexpr double kFineStep = 0.05;
constexpr double kCoarseStep = 0.1;
constexpr float kStepReversal = -0.5f;
constexpr float kLargestPeak = 8191.0f;
constexpr int kFinestGainIndex = -10;
constexpr int kUncodedGainIndex = 10;

// Energy correction and scale factors.
constexpr double kEnergyCorrectionFactor = 5.770780163555854; // 4 / ln 2
constexpr double kRoundingOffset = 1000.5;
constexpr int kRoundingBase = 1000;
constexpr int kScalefactorOffset = 100;
constexpr int kLargestScalefactor = 255; // scale factors and global_gain are 8-bit values
constexpr int kLargestDrop = 60;
constexpr int kLargestRise = 59;

// 2^(k/4), from a table for the exponents a frame meets, computed beyond
// it.
double quarterPowerOfTwo(int k) {
    constexpr int kReach = 512;
    struct Table {
        double values[2 * kReach + 1];
        Table() {
            for (int j = -kReach; j <= kReach; j++) values[j + kReach] = portablePow(2.0, 0.25 * j);
        }
    };
    static const Table table;
    if (k < -kReach || k > kReach) return portablePow(2.0, 0.25 * k);
    return table.values[k + kReach];
}

inline int gainIndexOf(double gain) {
    return static_cast<int>(kGainIndexFactor * std::log(gain) - kGainIndexBias);
}

inline int clampLine(int v) {
    return v < 0 ? 0 : (v > kBlockLength ? kBlockLength : v);
}

// Spectral line as the quantizer treats it: non-finite values count as 0 and
// magnitudes are limited to kLargestLine.
inline double usableLine(double x) {
    if (!std::isfinite(x)) return 0.0;
    if (x > kLargestLine) return kLargestLine;
    if (x < -kLargestLine) return -kLargestLine;
    return x;
}

// Integer part of the quality factor, at least 1 so that the noise targets
// stay finite and positive.
inline int qualityLevel(double quality) {
    if (!(quality >= 1.0)) return 1;
    if (quality > 1e9) return 1000000000;
    return static_cast<int>(quality);
}

// One band [s, e) of the gain search: its scaled magnitudes and quantized
// values, both changed in place.
struct SearchBand {
    double *magnitudes;
    int *quantized;
    int s, e;
    const double *quantAdjust;
    const DspKernels *kernels;
};

// Scales the band's magnitudes by factor and quantizes them; returns the sum
// of the squared quantized values.
double scaleBand(const SearchBand &band, double factor) {
    return band.kernels->scaleAndQuantize(band.magnitudes + band.s, factor, band.quantAdjust,
                                          band.quantized + band.s, band.e - band.s);
}

// Where the search stands: the gain applied to the band, its index, an
// estimate of the band's largest scaled magnitude, the best gain so far with
// its noise measure, and the relative step of the next change.
struct GainSearch {
    double gain;
    int gainIndex;
    double peakEstimate;
    double bestMeasure;
    double bestGain;
    double step;
    double sumOfSquares; // of the band's quantized values at the current gain
};

// The rules that settle the next step, in the order they are tried; each may
// hand over to a later one.
enum class StepRule { kDirection, kImprovement, kCheck, kSign };

// Noise measure of a band of n lines whose squared quantized values sum to
// sum: the mean square, to the power kNoiseExponent (larger for coarser
// quantization).
double noiseMeasure(double sum, int n) {
    return std::pow((sum > kSumFloor ? sum : kSumFloor) / n, kNoiseExponent);
}

void rememberBest(GainSearch &g, double measure) {
    g.bestMeasure = measure;
    g.bestGain = g.gain;
}

// A step coarser than kFineStep is narrowed to half the relative miss of the
// target when that is smaller; a miss within kFineStep ends the narrowing.
StepRule narrowStep(GainSearch &g, double measure, double target) {
    if (std::fabs(g.step) <= kFineStep) return StepRule::kDirection;
    const double d = (measure / target - 1.0) * 0.5;
    if (std::fabs(d) >= std::fabs(g.step)) {
        if (g.step > 0) return StepRule::kImprovement;
        rememberBest(g, measure);
        return StepRule::kSign;
    }
    g.step = d;
    if (std::fabs(d) >= kFineStep) return StepRule::kDirection;
    if (d > 0) {
        g.step = kFineStep;
        if (measure < g.bestMeasure) rememberBest(g, measure);
        return StepRule::kCheck;
    }
    g.step = -kFineStep;
    rememberBest(g, measure);
    return StepRule::kSign;
}

// A step towards finer quantization always keeps the current gain.
StepRule byDirection(GainSearch &g, double measure) {
    if (g.step > 0) return StepRule::kImprovement;
    rememberBest(g, measure);
    return StepRule::kCheck;
}

// A step towards coarser quantization keeps the gain when it improved the
// measure, and is limited to kCoarseStep when it did not.
StepRule byImprovement(GainSearch &g, double measure) {
    if (measure < g.bestMeasure) {
        rememberBest(g, measure);
        return StepRule::kCheck;
    }
    if (g.step <= kCoarseStep) return StepRule::kCheck;
    g.step = kCoarseStep;
    return StepRule::kSign;
}

// The factor of the next gain change, or 0 when the search ends: a fine step
// ends once the target is met, and a step reverses (at half its size) when it
// leads away from the target.
double stepFactor(GainSearch &g, StepRule rule, bool over) {
    if (rule == StepRule::kCheck && std::fabs(g.step) < kFineStep)
        return over ? std::fabs(g.step) + 1.0 : 0.0;
    if ((g.step < 0 && over) || (g.step > 0 && !over)) g.step *= kStepReversal;
    return g.step + 1.0;
}

double nextFactor(GainSearch &g, double measure, double target) {
    const bool over = measure > target;
    StepRule rule = narrowStep(g, measure, target);
    if (rule == StepRule::kDirection) rule = byDirection(g, measure);
    if (rule == StepRule::kImprovement) rule = byImprovement(g, measure);
    return stepFactor(g, rule, over);
}

// Applies the factor to the band; false when the search ends instead. A step
// that would take the largest magnitude beyond what can be coded falls back
// to the best gain seen.
bool applyFactor(GainSearch &g, const SearchBand &band, double factor) {
    g.peakEstimate *= factor;
    if (g.peakEstimate >= kLargestPeak) {
        scaleBand(band, g.bestGain / g.gain);
        g.gain = g.bestGain;
        g.gainIndex = gainIndexOf(g.gain);
        return false;
    }
    if (g.gainIndex >= kFinestGainIndex) return false;
    g.sumOfSquares = scaleBand(band, factor);
    g.gain *= factor;
    g.gainIndex = gainIndexOf(g.gain);
    return true;
}

// Searches the gain of one band whose largest magnitude is peak (>= 10) until
// its noise measure meets the target; leaves the band's quantized values and
// scaled magnitudes in place and returns the gain index.
int searchBandGain(const SearchBand &band, double peak, double target) {
    GainSearch g;
    g.gain = 1.0 / peak;
    g.gainIndex = gainIndexOf(g.gain);
    g.sumOfSquares = scaleBand(band, g.gain);
    g.peakEstimate = peak * g.gain;
    g.bestMeasure = kInitialBest;
    g.bestGain = 1.0;
    g.step = kInitialStep;
    // A step that leaves every quantized value as it was leaves the measure
    // as it was too: it is worked out again only when the sum moves.
    double measuredSum = -1.0, measure = 0.0;
    for (;;) {
        if (g.sumOfSquares != measuredSum) {
            measuredSum = g.sumOfSquares;
            measure = noiseMeasure(measuredSum, band.e - band.s);
        }
        const double factor = nextFactor(g, measure, target);
        if (factor == 0.0 || !applyFactor(g, band, factor)) break;
    }
    return g.gainIndex;
}

// Number of coded bands the record can hold, and the first line of each band
// (start[bandCount] ends the last), kept inside the spectrum and never
// decreasing.
int bandLimits(const ChannelCoder *coder, int *start) {
    int bandCount = coder->bandCount;
    if (bandCount < 0) bandCount = 0;
    if (bandCount > kMaxCodedBands) bandCount = kMaxCodedBands;
    for (int b = 0; b <= bandCount; b++) {
        start[b] = clampLine(coder->bandOffsets[b]);
        if (b > 0 && start[b] < start[b - 1]) start[b] = start[b - 1];
    }
    return bandCount;
}

} // namespace

void computeNoiseTargets(const ChannelCoder *coder, const double *x, double quality,
                         double *noiseTarget) {
    int start[kMaxCodedBands + 1];
    const int bandCount = bandLimits(coder, start);
    for (int b = 0; b < bandCount; b++) noiseTarget[b] = 0.0;
    const bool shortBlock = coder->blockType == EIGHT_SHORT_SEQUENCE;
    const int activeLines = coder->activeLines > 1 ? coder->activeLines : 1;
    const double avgEnergy = coder->avgEnergy;
    const double qualityTerm = kQualityNumerator / static_cast<double>(qualityLevel(quality));
    const double targetFactor = shortBlock ? kShortTargetFactor : kLongTargetFactor;
    int lastBand = 0;
    for (int b = 0; b < bandCount; b++)
        if (coder->bandOffsets[b] < activeLines) lastBand = b;
    for (int b = 0; b <= lastBand && b < bandCount; b++) {
        const int s = start[b];
        const int e = start[b + 1];
        int m = s;
        int f = e;
        if (!shortBlock) {
            // Five lines around the band's peak, clipped at line 0 and at the
            // end of the active lines; the window may reach outside the band.
            int p = s;
            for (int i = s + 1; i < e; i++)
                if (x[i] * x[i] > x[p] * x[p]) p = i;
            m = p - kWindowBelow > 0 ? p - kWindowBelow : 0;
            f = p + kWindowAbove < activeLines ? p + kWindowAbove : activeLines;
            if (f > kBlockLength) f = kBlockLength;
        }
        double energy = 0.0;
        for (int i = m; i < f; i++) energy += x[i] * x[i];
        double ratio = energy / ((f - m) * avgEnergy);
        // Only energy statistics that do not belong to this spectrum can make
        // the ratio meaningless; such a band is taken as average.
        if (!(ratio >= 0.0) || !std::isfinite(ratio)) ratio = 1.0;
        // From 0.4 at the lowest band to 0.3 at the last active one; with a
        // single active band the lowest band's value.
        const double exponent = lastBand > 0
                                    ? kExponentSlope * (lastBand - b) / lastBand + kExponentBase
                                    : kExponentSlope + kExponentBase;
        const double q = std::pow(ratio, exponent);
        double position = 1.0 - static_cast<double>(m) / activeLines;
        if (position < 0.0) position = 0.0;
        noiseTarget[b] = qualityTerm * targetFactor /
                         (position * position * position + kTargetConstant + kRatioWeight * q);
    }
}

namespace {

// The working arrays of one channel's quantization.
struct QuantizerWork {
    int start[kMaxCodedBands + 1]; // first line of each band (bandLimits)
    int bandCount;
    double x[kBlockLength];          // the spectrum as quantized (usableLine)
    double magnitudes[kBlockLength]; // |x|^(3/4), scaled by the gain search
    int quantized[kBlockLength];     // quantized magnitudes, signed at the end
    double noiseTarget[kMaxCodedBands];
    int gainIndex[kMaxCodedBands];
};

// Takes the usable lines and their magnitudes |x|^(3/4); returns how many
// lines are present.
int prepareLines(const double *spectrum, QuantizerWork &w) {
    int present = 0;
    for (int i = 0; i < kBlockLength; i++) {
        w.x[i] = usableLine(spectrum[i]);
        if (std::fabs(w.x[i]) > kPresentLine) present++;
    }
    dspKernels().threeQuarterPower(w.x, w.magnitudes, kBlockLength);
    return present;
}

// Gain search per band; silent, empty and quiet bands stay uncoded.
void searchGains(QuantizerWork &w, const double *quantAdjust) {
    const DspKernels &kernels = dspKernels();
    for (int b = 0; b < w.bandCount; b++) {
        const int s = w.start[b];
        const int e = w.start[b + 1];
        double peak = 0.0;
        for (int i = s; i < e; i++)
            if (w.magnitudes[i] > peak) peak = w.magnitudes[i];
        if (w.noiseTarget[b] == 0.0 || e == s || peak < kCodedPeak) {
            w.gainIndex[b] = kUncodedGainIndex;
            continue;
        }
        const SearchBand band = {w.magnitudes, w.quantized, s, e, quantAdjust, &kernels};
        w.gainIndex[b] = searchBandGain(band, peak, w.noiseTarget[b]);
    }
}

// Energy correction: moves each gain index so that the band's reconstructed
// energy matches its input energy.
void correctEnergy(QuantizerWork &w, const double *pow43) {
    for (int b = 0; b < w.bandCount; b++) {
        const double a = quarterPowerOfTwo(-w.gainIndex[b]);
        double reconstructed = 0.0;
        double input = 0.0;
        for (int i = w.start[b]; i < w.start[b + 1]; i++) {
            if (b == 0 && w.quantized[i] == 0) continue;
            reconstructed += pow43[w.quantized[i]] * pow43[w.quantized[i]];
            input += w.x[i] * w.x[i];
        }
        if (reconstructed != 0.0 && input > 0.0)
            w.gainIndex[b] +=
                static_cast<int>(kEnergyCorrectionFactor *
                                     std::log(std::sqrt(a * a * reconstructed / input)) +
                                 kRoundingOffset) -
                kRoundingBase;
    }
}

// The dequantized spectrum, then the signs of both (-0.0 counts as positive).
void reconstruct(QuantizerWork &w, const double *pow43, double *requantized) {
    for (int b = 0; b < w.bandCount; b++) {
        const double scale = quarterPowerOfTwo(-w.gainIndex[b]);
        for (int i = w.start[b]; i < w.start[b + 1]; i++)
            requantized[i] = pow43[w.quantized[i]] * scale;
    }
    for (int i = 0; i < kBlockLength; i++) {
        if (w.x[i] < 0.0) {
            w.quantized[i] = -w.quantized[i];
            requantized[i] = -requantized[i];
        }
    }
}

// Nothing to code: one silent band, so that the band count is 1.
void codeSilentBand(ChannelCoder *coder, const QuantizerWork &w) {
    coder->codebooks[0] = 0;
    coder->scaleFactors[0] = kScalefactorOffset;
    coder->globalGain = kScalefactorOffset;
    coder->codewordCount = 0;
    OutputBits(coder, 0, w.quantized, 0, 0);
    coder->bandCount = coder->maxSfb = 1;
}

// Scale factors in the AAC convention and global_gain. global_gain starts the
// chain of scale-factor differences, which only coded bands take part in: it
// is the first coded band's scale factor (band 0's when nothing is coded).
// Taken from a silent band 0 instead, it would hold every louder band to
// within 59 steps of a meaningless value. global_gain is an 8-bit field.
void setScaleFactors(ChannelCoder *coder, const QuantizerWork &w) {
    for (int b = 0; b < w.bandCount; b++)
        coder->scaleFactors[b] = kScalefactorOffset - w.gainIndex[b];
    int firstCoded = 0;
    while (firstCoded < w.bandCount && coder->codebooks[firstCoded] == 0) firstCoded++;
    if (firstCoded == w.bandCount) firstCoded = 0;
    coder->globalGain = coder->scaleFactors[firstCoded];
    if (coder->globalGain < 0 || coder->globalGain > kLargestScalefactor) {
        coder->globalGain = coder->globalGain < 0 ? 0 : kLargestScalefactor;
        coder->scaleFactors[firstCoded] = coder->globalGain;
    }
}

// Keeps each transmitted difference inside the scale-factor codebook and
// every scale factor inside 0..255; clamping moves a value towards the
// previous one, which is in range, so the difference stays codable.
void limitScaleFactorSteps(ChannelCoder *coder, int bandCount) {
    int last = coder->globalGain;
    for (int b = 0; b < bandCount; b++) {
        if (coder->codebooks[b] == 0) continue;
        const int d = coder->scaleFactors[b] - last;
        if (d < -kLargestDrop) coder->scaleFactors[b] = last - kLargestDrop;
        if (d > kLargestRise) coder->scaleFactors[b] = last + kLargestRise;
        if (coder->scaleFactors[b] < 0) coder->scaleFactors[b] = 0;
        if (coder->scaleFactors[b] > kLargestScalefactor)
            coder->scaleFactors[b] = kLargestScalefactor;
        last = coder->scaleFactors[b];
    }
}

// A band whose scale factor had to move is reconstructed the way a decoder
// will reconstruct it, so that the predictors that learn from the
// reconstruction stay in step with a decoder's.
void reconstructMovedBands(ChannelCoder *coder, const QuantizerWork &w, const double *pow43) {
    for (int b = 0; b < w.bandCount; b++) {
        if (coder->codebooks[b] == 0 ||
            coder->scaleFactors[b] == kScalefactorOffset - w.gainIndex[b])
            continue;
        const double scale = quarterPowerOfTwo(coder->scaleFactors[b] - kScalefactorOffset);
        for (int i = w.start[b]; i < w.start[b + 1]; i++) {
            const int q = w.quantized[i];
            const double v = pow43[q < 0 ? -q : q] * scale;
            coder->requantized[i] = q < 0 ? -v : v;
        }
    }
}

// Codewords of every band; the bands up to the last coded one are
// transmitted.
void writeCodewords(ChannelCoder *coder, const QuantizerWork &w) {
    coder->codewordCount = 0;
    int lastCoded = 0;
    for (int b = 0; b < w.bandCount; b++) {
        OutputBits(coder, coder->codebooks[b], w.quantized, w.start[b],
                   w.start[b + 1] - w.start[b]);
        if (coder->codebooks[b] != 0) lastCoded = b;
    }
    coder->bandCount = coder->maxSfb = lastCoded + 1;
}

} // namespace

extern "C" int AACQuantize(ChannelCoder *coder, PsyChannelState * /*psy*/,
                           ChannelElement * /*element*/, const int * /*bandWidths*/,
                           int /*tableBandCount*/, const double *spectrum,
                           QuantizerTables *tables) {
    // The spectrum's arrays are written in full before they are read; the
    // quantized values and gain indices of bands the search skips stay 0.
    QuantizerWork w;
    std::memset(w.quantized, 0, sizeof w.quantized);
    std::memset(w.gainIndex, 0, sizeof w.gainIndex);
    w.bandCount = bandLimits(coder, w.start);
    coder->bandCount = w.bandCount;
    coder->globalGain = 0;
    for (int b = 0; b < w.bandCount; b++) coder->scaleFactors[b] = 0;

    const int present = prepareLines(spectrum, w);
    for (int i = 0; i < kBlockLength; i++) coder->requantized[i] = 0.0;
    // A silent frame keeps every value 0 and every gain index 0.
    if (present > 0) {
        computeNoiseTargets(coder, w.x, tables->quality, w.noiseTarget);
        searchGains(w, tables->quantAdjust);
        correctEnergy(w, tables->pow43);
        reconstruct(w, tables->pow43, coder->requantized);
    }
    if (w.bandCount == 0) {
        codeSilentBand(coder, w);
        return 0;
    }

    BitSearch(coder, w.quantized);
    setScaleFactors(coder, w);
    limitScaleFactorSteps(coder, w.bandCount);
    reconstructMovedBands(coder, w, tables->pow43);
    writeCodewords(coder, w);
    return 0;
}
