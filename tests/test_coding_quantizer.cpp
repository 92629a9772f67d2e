// The quantizer: rounding, silent and quiet spectra, the gain search limits,
// the scale-factor difference limit, and realistic MDCT spectra decoded back
// from the codewords the way a decoder reconstructs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "coding/codebook_selection.h"
#include "coding/huffman.h"
#include "coding/quantizer.h"
#include "core/bit_stream.h"
#include "core/channel_coder.h"
#include "engine/classic/classic_quantizer.h"
#include "support/band_tables.h"
#include "support/bit_reader.h"
#include "support/codeword_decoder.h"
#include "support/signals.h"

namespace {

using testbands::kLongOffsets44k;
using testbands::kShortOffsets44k;
using testbands::kShortWidths44k;

constexpr double kPi = 3.14159265358979323846;

// Band layout of 44.1 kHz.

// Forward MDCT with the sine window, straight from its definition:
// X[k] = 2 sum z[n] w[n] cos(2 pi / N (n + n0)(k + 1/2)), n0 = (N/2 + 1)/2.
std::vector<double> mdct(const double *z, int n) {
    const double n0 = (n / 2 + 1) / 2.0;
    std::vector<double> out(n / 2);
    for (int k = 0; k < n / 2; k++) {
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum +=
                z[i] * std::sin(kPi * (i + 0.5) / n) * std::cos(2 * kPi / n * (i + n0) * (k + 0.5));
        out[k] = 2.0 * sum;
    }
    return out;
}

// 2048 samples of music-like sound on the 16-bit scale: two tones with a few
// harmonics over low-passed noise, optionally with a burst in the middle.
std::vector<double> testSignal(uint32_t seed, bool attack) {
    testsig::Noise noise(seed);
    std::vector<double> s(2048);
    double lowpassed = 0.0;
    for (int i = 0; i < 2048; i++) {
        lowpassed = 0.9 * lowpassed + 0.1 * noise.next();
        double v = 3000.0 * lowpassed + 40.0 * noise.next();
        for (int h = 1; h <= 4; h++) {
            v += 5000.0 / h * std::sin(2 * kPi * 440.0 * h * i / 44100.0 + seed);
            v += 1500.0 / h * std::sin(2 * kPi * 1234.5 * h * i / 44100.0);
        }
        if (attack && i >= 1000 && i < 1100) v += 12000.0 * noise.next();
        s[i] = v;
    }
    return s;
}

// The spectra are slow to evaluate from the definition; each is made once.
const std::vector<double> &longSpectrum(uint32_t seed) {
    static std::map<uint32_t, std::vector<double>> cache;
    auto it = cache.find(seed);
    if (it == cache.end())
        it = cache.emplace(seed, mdct(testSignal(seed, false).data(), 2048)).first;
    return it->second;
}

// Eight short spectra of 128 lines, one after another.
const std::vector<double> &shortSpectra(uint32_t seed) {
    static std::map<uint32_t, std::vector<double>> cache;
    auto it = cache.find(seed);
    if (it == cache.end()) {
        const std::vector<double> s = testSignal(seed, true);
        std::vector<double> out;
        for (int w = 0; w < 8; w++) {
            const std::vector<double> x = mdct(&s[448 + 128 * w], 256);
            out.insert(out.end(), x.begin(), x.end());
        }
        it = cache.emplace(seed, out).first;
    }
    return it->second;
}

class QuantizerTest : public testing::Test {
protected:
    void SetUp() override {
        coder = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
        AACQuantizeInit(coder, 1, &tables);
        HuffmanInit(coder, 1);
        tables.quality = 100.0;
        setLong();
    }
    void TearDown() override {
        AACQuantizeEnd(coder, 1, &tables);
        HuffmanEnd(coder, 1);
        std::free(coder);
    }

    void setLong() {
        coder->blockType = ONLY_LONG_SEQUENCE;
        coder->groupCount = 1;
        std::fill(coder->groupLengths, coder->groupLengths + 8, 0);
        coder->groupLengths[0] = 1;
        coder->maxSfb = coder->bandCount = 49;
        std::copy(kLongOffsets44k, kLongOffsets44k + 50, coder->bandOffsets);
    }
    // Short block layout, then the windows interleaved into one group.
    void setShort(std::vector<double> &spectrum) {
        coder->blockType = EIGHT_SHORT_SEQUENCE;
        coder->groupCount = 1;
        std::fill(coder->groupLengths, coder->groupLengths + 8, 0);
        coder->groupLengths[0] = 8;
        coder->maxSfb = coder->bandCount = 14;
        std::copy(kShortOffsets44k, kShortOffsets44k + 15, coder->bandOffsets);
        SortForGrouping(coder, nullptr, nullptr, kShortWidths44k, spectrum.data());
    }
    void quantize(const std::vector<double> &spectrum) {
        CalcAvgEnrg(coder, spectrum.data());
        bandsBefore = coder->bandCount;
        EXPECT_EQ(AACQuantize(coder, nullptr, nullptr, nullptr, 0, spectrum.data(), &tables), 0);
    }

    // The quantized lines, read back from the codewords with the codebooks
    // and band layout a decoder gets.
    std::vector<int> decodeLines() {
        std::vector<uint8_t> buffer(8192);
        BitStream *s = OpenBitStream(static_cast<int>(buffer.size()), buffer.data());
        for (int i = 0; i < coder->codewordCount; i++)
            if (coder->codewordLengths[i] > 0)
                PutBit(s, static_cast<uint32_t>(coder->codewordValues[i]),
                       coder->codewordLengths[i]);
        spectralBits = s->bitsWritten;
        CloseBitStream(s);

        BitReader r(buffer.data(), buffer.size());
        std::vector<int> q(1024, 0);
        for (int b = 0; b < coder->bandCount; b++) {
            const int cb = coder->codebooks[b];
            if (cb == 0) continue;
            const int first = coder->bandOffsets[b];
            const std::vector<int> v =
                testcode::decodeSpectralValues(r, cb, coder->bandOffsets[b + 1] - first);
            std::copy(v.begin(), v.end(), q.begin() + first);
        }
        EXPECT_EQ(r.position(), static_cast<size_t>(spectralBits));
        return q;
    }

    // Everything a decoder relies on, for a spectrum coded without any
    // scale-factor difference reaching the limit.
    void checkDecodable(const std::vector<double> &x) {
        const std::vector<int> q = decodeLines();
        int lastCoded = -1;
        int last = coder->globalGain;
        // global_gain is the first coded band's scale factor.
        int first = 0;
        while (first < coder->bandCount && coder->codebooks[first] == 0) first++;
        EXPECT_EQ(coder->globalGain, coder->scaleFactors[first < coder->bandCount ? first : 0]);
        EXPECT_EQ(coder->maxSfb, coder->bandCount);
        EXPECT_LE(coder->codewordCount, kCodewordCapacity);
        for (int b = 0; b < coder->bandCount; b++) {
            bool allZero = true;
            for (int i = coder->bandOffsets[b]; i < coder->bandOffsets[b + 1]; i++) {
                allZero = allZero && q[i] == 0;
                // The decoder's reconstruction is the quantizer's.
                const double decoded = (q[i] < 0 ? -1.0 : 1.0) *
                                       std::pow(std::abs(q[i]), 4.0 / 3.0) *
                                       std::pow(2.0, (coder->scaleFactors[b] - 100) / 4.0);
                EXPECT_NEAR(coder->requantized[i], decoded, 1e-12 * std::fabs(decoded))
                    << "line " << i;
                if (q[i] != 0) {
                    EXPECT_EQ(q[i] < 0, x[i] < 0) << "sign of line " << i;
                }
                EXPECT_LE(std::abs(q[i]), 8191);
            }
            EXPECT_EQ(coder->codebooks[b] == 0, allZero) << "band " << b;
            if (coder->codebooks[b] != 0) {
                lastCoded = b;
                EXPECT_GE(coder->scaleFactors[b] - last, -60);
                EXPECT_LE(coder->scaleFactors[b] - last, 59);
                last = coder->scaleFactors[b];
            }
        }
        EXPECT_EQ(coder->bandCount, std::max(lastCoded, 0) + 1);
        for (int i = coder->bandOffsets[coder->bandCount]; i < 1024; i++)
            EXPECT_EQ(coder->requantized[i], 0.0) << "line " << i << " beyond the coded bands";
        // Spectral bits are what the codebooks count.
        int counted = 0;
        for (int b = 0; b < coder->bandCount; b++)
            counted += CalcBits(coder, coder->codebooks[b], q.data(), coder->bandOffsets[b],
                                coder->bandOffsets[b + 1] - coder->bandOffsets[b]);
        EXPECT_EQ(counted, spectralBits);
    }

    void checkQualitySweep(const std::vector<double> &spectrum, bool shortBlock);

    // Error left when each coded band is scaled by its best gain: the error
    // of the line shape within the bands (uncoded bands count in full).
    double shapeError(const std::vector<double> &x) const {
        double err = 0.0, energy = 0.0;
        const double *r = coder->requantized;
        for (int b = 0; b < coder->bandCount; b++) {
            double rr = 0.0, rx = 0.0, xx = 0.0;
            for (int i = coder->bandOffsets[b]; i < coder->bandOffsets[b + 1]; i++) {
                rr += r[i] * r[i];
                rx += r[i] * x[i];
                xx += x[i] * x[i];
            }
            err += rr > 0.0 ? xx - rx * rx / rr : xx;
        }
        for (int i = 0; i < 1024; i++) energy += x[i] * x[i];
        for (int i = coder->bandOffsets[coder->bandCount]; i < 1024; i++) err += x[i] * x[i];
        return err / energy;
    }

    double relativeError(const std::vector<double> &x) const {
        double err = 0.0, energy = 0.0;
        for (int i = 0; i < 1024; i++) {
            err += (coder->requantized[i] - x[i]) * (coder->requantized[i] - x[i]);
            energy += x[i] * x[i];
        }
        return err / energy;
    }

    ChannelCoder *coder = nullptr;
    QuantizerTables tables = {};
    int bandsBefore = 0;
    int spectralBits = 0;
};

TEST_F(QuantizerTest, TablesHoldPowersAndThresholds) {
    EXPECT_EQ(tables.pow43[0], 0.0);
    EXPECT_EQ(tables.quantAdjust[0], 0.0);
    for (int i : {1, 2, 3, 8, 100, 4096, 8191, 8192}) {
        EXPECT_NEAR(tables.pow43[i], std::cbrt(static_cast<double>(i)) * i, 1e-14 * i * i);
        const double threshold =
            std::pow((std::pow(i - 1, 4.0 / 3.0) + std::pow(i, 4.0 / 3.0)) / 2, 0.75);
        EXPECT_NEAR(tables.quantAdjust[i], i - 0.5 - threshold, 1e-9);
    }
    EXPECT_NEAR(0.5 - tables.quantAdjust[1], 0.5946, 1e-4); // t(1)
}

// The rule, with a library round-to-nearest-even conversion.
int referenceQuantize(double v, const double *quantAdjust) {
    const int k = static_cast<int>(std::nearbyint(v));
    return static_cast<int>(std::nearbyint(v + quantAdjust[k]));
}

TEST_F(QuantizerTest, RoundingMatchesRoundToNearestEven) {
    std::mt19937 rng(8);
    std::uniform_real_distribution<double> any(0.0, 8190.9);
    std::vector<double> v;
    for (int i = 0; i < 20000; i++) v.push_back(any(rng));
    // Values a hair away from a half, where a rounding that first adds 2^23
    // in double precision would already land on the half.
    for (int k = 0; k < 600; k++)
        for (double d : {-std::ldexp(1.0, -35), std::ldexp(1.0, -35)}) v.push_back(k + 0.5 + d);
    // Exact halves of the first rounding: k = the even neighbour.
    for (int k = 0; k < 600; k++) v.push_back(k + 0.5);
    std::vector<int> q(v.size());
    quantizeLines(1.0, v.data(), q.data(), 0, static_cast<int>(v.size()), tables.quantAdjust);
    for (size_t i = 0; i < v.size(); i++)
        ASSERT_EQ(q[i], referenceQuantize(v[i], tables.quantAdjust)) << "value " << v[i];

    // The multiplier scales before rounding; only [first, end) is written.
    std::vector<double> half(v.size());
    for (size_t i = 0; i < v.size(); i++) half[i] = v[i] / 2;
    std::vector<int> q2(v.size(), -7);
    quantizeLines(2.0, half.data(), q2.data(), 5, 500, tables.quantAdjust);
    for (int i = 0; i < 5; i++) EXPECT_EQ(q2[i], -7);
    for (int i = 5; i < 500; i++) EXPECT_EQ(q2[i], q[i]);
    EXPECT_EQ(q2[500], -7);
}

TEST_F(QuantizerTest, ThresholdsLieBetweenTheReconstructionLevels) {
    // j exactly when t(j) <= v < t(j + 1), t(j) = ((j-1)^(4/3)/2 + j^(4/3)/2)^(3/4).
    for (int j = 1; j <= 8191; j++) {
        const double t = std::pow((tables.pow43[j - 1] + tables.pow43[j]) / 2, 0.75);
        double below = t * (1 - 1e-9), above = t * (1 + 1e-9);
        int q[2];
        const double v[2] = {below, above};
        quantizeLines(1.0, v, q, 0, 2, tables.quantAdjust);
        ASSERT_EQ(q[0], j - 1) << "just below t(" << j << ")";
        ASSERT_EQ(q[1], j) << "just above t(" << j << ")";
    }
    // A value exactly on a threshold goes to the even neighbour.
    int ties = 0;
    for (int j = 1; j <= 8191; j++) {
        const double v = (j - 0.5) - tables.quantAdjust[j];
        if (std::nearbyint(v) != j || v + tables.quantAdjust[j] != j - 0.5) continue;
        ties++;
        int q;
        quantizeLines(1.0, &v, &q, 0, 1, tables.quantAdjust);
        ASSERT_EQ(q, j % 2 == 0 ? j : j - 1) << "on t(" << j << ")";
    }
    EXPECT_GT(ties, 1000);
}

TEST_F(QuantizerTest, SilentAndQuietSpectra) {
    struct Case {
        const char *name;
        double level; // every line, alternating sign
        int scalefactor;
    };
    const Case cases[] = {
        {"zero", 0.0, 100},
        {"at most 1e-20", 1e-20, 100},
        {"tiny", 1e-10, 90},
        {"just below 10^(4/3)", 21.5, 90},
    };
    for (bool shortBlock : {false, true}) {
        for (const Case &k : cases) {
            SCOPED_TRACE(testing::Message() << k.name << (shortBlock ? " short" : " long"));
            std::vector<double> x(1024);
            for (int i = 0; i < 1024; i++) x[i] = i % 2 ? -k.level : k.level;
            shortBlock ? setShort(x) : setLong();
            for (int i = 0; i < 1024; i++) coder->requantized[i] = 123.0;
            for (int i = 0; i < 128; i++) coder->codebooks[i] = 7;
            quantize(x);
            const int bands = shortBlock ? 14 : 49;
            EXPECT_EQ(coder->globalGain, k.scalefactor);
            EXPECT_EQ(coder->maxSfb, 1);
            EXPECT_EQ(coder->bandCount, 1);
            for (int b = 0; b < bands; b++) {
                EXPECT_EQ(coder->codebooks[b], 0);
                EXPECT_EQ(coder->scaleFactors[b], k.scalefactor);
            }
            for (int i = 0; i < 1024; i++) ASSERT_EQ(coder->requantized[i], 0.0);
            // One empty codeword entry per band.
            EXPECT_EQ(coder->codewordCount, bands);
            for (int i = 0; i < coder->codewordCount; i++) EXPECT_EQ(coder->codewordLengths[i], 0);
        }
    }
}

TEST_F(QuantizerTest, ALineAboveTheThresholdIsCoded) {
    std::vector<double> x(1024, 0.0);
    x[100] = -21.6; // |x|^(3/4) just above 10, band 17
    quantize(x);
    EXPECT_EQ(coder->maxSfb, 18);
    EXPECT_NE(coder->codebooks[17], 0);
    checkDecodable(x);
    EXPECT_LT(coder->requantized[100], 0.0);
}

TEST_F(QuantizerTest, OnlyTheLowestBandActive) {
    // activeLines within band 0: its exponent is that of the lowest band.
    std::vector<double> x(1024, 0.0);
    x[0] = 5000.0;
    x[1] = -3000.0;
    x[3] = 800.0;
    quantize(x);
    EXPECT_EQ(coder->activeLines, 4);
    ASSERT_NE(coder->codebooks[0], 0);
    EXPECT_EQ(coder->bandCount, 1);
    checkDecodable(x);
    EXPECT_LT(relativeError(x), 0.05);

    double targets[128];
    std::vector<double> y = x;
    coder->bandCount = 49;
    CalcAvgEnrg(coder, y.data());
    computeNoiseTargets(coder, y.data(), 100.0, targets);
    const double ratio = (5000.0 * 5000 + 3000.0 * 3000) / (3 * coder->avgEnergy); // lines 0..2
    EXPECT_NEAR(targets[0], 1.32 * 1.12 / (1 + 0.075 + 1.4 * std::pow(ratio, 0.4)), 1e-12);
    for (int b = 1; b < 49; b++) EXPECT_EQ(targets[b], 0.0);
}

TEST_F(QuantizerTest, NoiseTargetsFollowTheFormula) {
    std::vector<double> x = longSpectrum(4);
    for (int i = 700; i < 1024; i++) x[i] = 0.0;
    x[0] = 2e6;   // a peak on line 0: the window is clipped at 0
    x[699] = 3e5; // a peak on the last active line: clipped at activeLines
    CalcAvgEnrg(coder, x.data());
    ASSERT_EQ(coder->activeLines, 700);
    for (double quality : {10.0, 100.7, 333.0}) {
        double targets[128];
        computeNoiseTargets(coder, x.data(), quality, targets);
        const int lastBand = 40; // bands 0..40 start below line 700
        for (int b = 0; b < 49; b++) {
            if (b > lastBand) {
                EXPECT_EQ(targets[b], 0.0);
                continue;
            }
            const int s = kLongOffsets44k[b], e = kLongOffsets44k[b + 1];
            int p = s;
            for (int i = s; i < e; i++)
                if (x[i] * x[i] > x[p] * x[p]) p = i;
            const int m = std::max(0, p - 2), f = std::min(700, p + 3);
            double energy = 0.0;
            for (int i = m; i < f; i++) energy += x[i] * x[i];
            const double ratio = energy / ((f - m) * coder->avgEnergy);
            const double exponent = 0.1 * (lastBand - b) / lastBand + 0.3;
            const double n = 1.0 - static_cast<double>(m) / 700;
            const double expected = 132.0 / std::trunc(quality) * 1.12 /
                                    (n * n * n + 0.075 + 1.4 * std::pow(ratio, exponent));
            EXPECT_NEAR(targets[b], expected, 1e-12 * expected) << "band " << b;
        }
    }

    // Short blocks: the whole eight-window band, factor 0.65.
    std::vector<double> s = shortSpectra(4);
    setShort(s);
    CalcAvgEnrg(coder, s.data());
    double targets[128];
    computeNoiseTargets(coder, s.data(), 100.0, targets);
    int lastBand = 0;
    for (int b = 0; b < 14; b++)
        if (coder->bandOffsets[b] < coder->activeLines) lastBand = b;
    ASSERT_GT(lastBand, 0);
    for (int b = 0; b <= lastBand; b++) {
        const int lo = coder->bandOffsets[b], hi = coder->bandOffsets[b + 1];
        double energy = 0.0;
        for (int i = lo; i < hi; i++) energy += s[i] * s[i];
        const double ratio = energy / ((hi - lo) * coder->avgEnergy);
        const double exponent = 0.1 * (lastBand - b) / lastBand + 0.3;
        const double n = 1.0 - static_cast<double>(lo) / coder->activeLines;
        const double expected = 1.32 * 0.65 / (n * n * n + 0.075 + 1.4 * std::pow(ratio, exponent));
        EXPECT_NEAR(targets[b], expected, 1e-12 * expected) << "band " << b;
    }
}

// A sweep of qualities over one spectrum: the spectrum stays decodable, the
// bits grow and the error shrinks. Every band's level is only matched within
// a quarter of a scale-factor step (its energy within 0.75 dB), whatever the
// quality, so the plain error is compared between distant qualities and the
// error of the line shape within each band (the level set aside) step by step.
void QuantizerTest::checkQualitySweep(const std::vector<double> &spectrum, bool shortBlock) {
    double previousShape = 1e9;
    double firstError = 0.0;
    int previousBits = -1;
    for (double quality : {25.0, 50.0, 100.0, 200.0, 400.0}) {
        SCOPED_TRACE(quality);
        tables.quality = quality;
        std::vector<double> x = spectrum;
        shortBlock ? setShort(x) : setLong();
        quantize(x);
        checkDecodable(x);
        const double shape = shapeError(x);
        EXPECT_LT(shape, previousShape);
        EXPECT_GT(spectralBits, previousBits);
        previousShape = shape;
        previousBits = spectralBits;
        if (quality == 25.0) firstError = relativeError(x);
        if (quality == 400.0) {
            EXPECT_LT(relativeError(x), firstError / 4);
        }
    }
    EXPECT_LT(previousShape, 2e-3);
}

TEST_F(QuantizerTest, RealisticLongBlockDecodesAndImprovesWithQuality) {
    checkQualitySweep(longSpectrum(1), false);
    checkQualitySweep(longSpectrum(2), false);
}

TEST_F(QuantizerTest, RealisticShortBlockDecodesAndImprovesWithQuality) {
    checkQualitySweep(shortSpectra(1), true);
    checkQualitySweep(shortSpectra(2), true);
}

TEST_F(QuantizerTest, EnergyCorrectionMatchesBandEnergies) {
    // After the correction a band's reconstructed energy is within a quarter
    // of a factor 2 of its input (band 0: over its non-zero lines only).
    for (uint32_t seed : {1u, 2u, 3u}) {
        const std::vector<double> x = longSpectrum(seed);
        setLong();
        quantize(x);
        const std::vector<int> q = decodeLines();
        for (int b = 0; b < coder->bandCount; b++) {
            if (coder->codebooks[b] == 0) continue;
            double r = 0.0, e = 0.0;
            for (int i = coder->bandOffsets[b]; i < coder->bandOffsets[b + 1]; i++) {
                if (b == 0 && q[i] == 0) continue;
                r += coder->requantized[i] * coder->requantized[i];
                e += x[i] * x[i];
            }
            EXPECT_LE(std::fabs(std::log2(r / e)), 0.25 + 1e-9) << "band " << b;
        }
    }
}

TEST_F(QuantizerTest, GainSearchStopsAtThePeakLimit) {
    // A loud band at an extreme quality: the gain rises until the largest
    // magnitude would reach 8191, and the last best gain is kept.
    std::vector<double> x(1024, 0.0);
    const double peaks[4] = {3e7, -1.2e7, 2e6, 9e6};
    for (int i = 0; i < 4; i++) x[200 + i] = peaks[i]; // band 17
    std::vector<int> reference;
    for (double quality : {1e8, 1e9}) {
        tables.quality = quality;
        setLong();
        quantize(x);
        checkDecodable(x);
        const std::vector<int> q = decodeLines();
        const int largest = std::abs(q[200]);
        EXPECT_LE(largest, 8191);
        EXPECT_GT(largest, 8191 / 1.25);
        if (reference.empty())
            reference = q;
        else
            EXPECT_EQ(q, reference) << "the limit, not the quality, ends the search";
    }
}

TEST_F(QuantizerTest, GainSearchStopsAtTheFinestGainIndex) {
    // Moderate bands at an extreme quality: the gain rises by at most 25 % a
    // step until its index reaches -10, that is until the gain exceeds
    // e^(-10.5 / 7.694373551407809) ~ 0.2555, and no further.
    tables.quality = 1e9;
    const double lowest = std::exp(-10.5 / 7.694373551407809);
    for (double peak : {1000.0, 5000.0, 30000.0}) {
        SCOPED_TRACE(peak);
        std::vector<double> x(1024, 0.0);
        x[201] = -peak; // band 17, the only line
        setLong();
        quantize(x);
        checkDecodable(x);
        const double m = std::pow(peak, 0.75); // largest magnitude of the band
        const int q = std::abs(decodeLines()[201]);
        EXPECT_GE(q, std::floor(lowest * m));
        EXPECT_LE(q, std::ceil(1.25 * lowest * m));
    }
}

// Band energy a decoder reconstructs from the transmitted scale factor, over
// the band's input energy, in dB.
double decodedLevelDb(const ChannelCoder *coder, const std::vector<int> &q,
                      const std::vector<double> &x, int b) {
    double decoded = 0, input = 0;
    const double scale = std::pow(2.0, 0.25 * (coder->scaleFactors[b] - 100));
    for (int i = coder->bandOffsets[b]; i < coder->bandOffsets[b + 1]; i++) {
        const double v = std::pow(std::abs(q[i]), 4.0 / 3.0) * scale;
        decoded += v * v;
        input += x[i] * x[i];
    }
    return 10 * std::log10(decoded / input);
}

// The reconstruction kept for the predictors is what a decoder rebuilds
// from the transmitted values.
void expectDecoderReconstruction(const ChannelCoder *coder, const std::vector<int> &q) {
    for (int b = 0; b < coder->bandCount; b++) {
        if (coder->codebooks[b] == 0) continue;
        const double scale = std::pow(2.0, 0.25 * (coder->scaleFactors[b] - 100));
        for (int i = coder->bandOffsets[b]; i < coder->bandOffsets[b + 1]; i++) {
            const double v = std::pow(std::abs(q[i]), 4.0 / 3.0) * scale * (q[i] < 0 ? -1 : 1);
            ASSERT_NEAR(coder->requantized[i], v, 1e-9 * std::fabs(v) + 1e-12) << "line " << i;
        }
    }
}

TEST_F(QuantizerTest, ScalefactorDifferencesAreLimited) {
    struct Case {
        const char *name;
        double band0;
        double band1;
        bool rise;
    };
    // A quiet band 0 below a very loud band; a very loud band 0 above a quiet
    // one. The pulled band is then reconstructed too quietly (or too loudly)
    // by more than one scale-factor step.
    const Case cases[] = {
        {"rise", 40.0, 4e8, true},
        {"drop", 1e10, 40.0, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> x(1024, 0.0);
        for (int i = 0; i < 4; i++) x[i] = (i % 2 ? -1 : 1) * k.band0;
        for (int i = 4; i < 8; i++) x[i] = (i % 2 ? -1 : 1) * k.band1;
        setLong();
        quantize(x);
        const std::vector<int> q = decodeLines();
        ASSERT_NE(coder->codebooks[0], 0);
        ASSERT_NE(coder->codebooks[1], 0);
        EXPECT_EQ(coder->globalGain, coder->scaleFactors[0]);
        if (k.rise) {
            EXPECT_EQ(coder->scaleFactors[1], coder->globalGain + 59);
            EXPECT_LT(decodedLevelDb(coder, q, x, 1), -1.5);
        } else {
            EXPECT_EQ(coder->scaleFactors[1], coder->globalGain - 60);
            EXPECT_GT(decodedLevelDb(coder, q, x, 1), 1.5);
        }
        expectDecoderReconstruction(coder, q);
    }
}

TEST_F(QuantizerTest, SilentLowBandsDoNotHoldBackTheFirstCodedBand) {
    // Nothing coded below a loud band: global_gain starts at that band's own
    // scale factor, so it is coded at its level with a zero difference.
    std::vector<double> x(1024, 0.0);
    for (int i = 120; i < 132; i++) x[i] = (i % 2 ? -1 : 1) * 8e6;
    setLong();
    quantize(x);
    const std::vector<int> q = decodeLines();
    int first = 0;
    while (coder->codebooks[first] == 0) first++;
    EXPECT_GT(first, 0);
    EXPECT_EQ(coder->globalGain, coder->scaleFactors[first]);
    EXPECT_GT(coder->globalGain, 90 + 59);
    EXPECT_NEAR(decodedLevelDb(coder, q, x, first), 0.0, 1.6);
    checkDecodable(x);
}

TEST_F(QuantizerTest, DifferenceLimitOverRandomLevels) {
    // Bands of wildly different levels: every transmitted difference lies in
    // -60..+59 and every scale factor in 0..255; a band that is not at a
    // limit is reconstructed at its input level, one at the limit is pulled
    // in the direction of the limit; the kept reconstruction is a decoder's.
    std::mt19937 rng(21);
    std::uniform_real_distribution<double> decades(0.0, 10.0);
    int limited = 0;
    for (int trial = 0; trial < 30; trial++) {
        std::vector<double> x(1024, 0.0);
        for (int b = 0; b < 49; b++) {
            if (rng() % 3 == 0) continue; // silent band
            const double level = std::pow(10.0, 1.0 + decades(rng));
            for (int i = kLongOffsets44k[b]; i < kLongOffsets44k[b + 1]; i++)
                x[i] = level * (0.2 + 0.8 * (rng() % 1000) / 1000.0) * (rng() % 2 ? -1 : 1);
        }
        setLong();
        quantize(x);
        const std::vector<int> q = decodeLines();
        int last = coder->globalGain;
        ASSERT_GE(last, 0);
        ASSERT_LE(last, 255);
        for (int b = 0; b < coder->bandCount; b++) {
            if (coder->codebooks[b] == 0) continue;
            const int d = coder->scaleFactors[b] - last;
            ASSERT_GE(d, -60) << "band " << b;
            ASSERT_LE(d, 59) << "band " << b;
            ASSERT_GE(coder->scaleFactors[b], 0);
            ASSERT_LE(coder->scaleFactors[b], 255);
            const double level = decodedLevelDb(coder, q, x, b);
            if (d == 59 && level < -1.6) {
                limited++;
            } else if (d == -60 && level > 1.6) {
                limited++;
            } else if (b > 0) {
                EXPECT_NEAR(level, 0.0, 1.6) << "band " << b;
            }
            last = coder->scaleFactors[b];
        }
        expectDecoderReconstruction(coder, q);
    }
    EXPECT_GT(limited, 0);
}

TEST_F(QuantizerTest, AnyInputStaysInRange) {
    // Non-finite, huge, tiny and denormal lines, odd qualities and energy
    // statistics that do not belong to the spectrum: the call returns with
    // every index inside its table.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::mt19937 rng(5);
    const double specials[] = {inf, -inf, nan, 1e300, -1e300, 1e17, 4e-320, -0.0, 1e-30, 8191.0};
    const double qualities[] = {100.0, 0.0, -5.0, nan, 1e15, 1.0, 0.5};
    for (int trial = 0; trial < 60; trial++) {
        std::vector<double> x = longSpectrum(7);
        for (int k = 0; k < 40; k++) x[rng() % 1024] = specials[rng() % 10];
        if (trial % 5 == 0)
            for (double &v : x) v *= 1e12;
        tables.quality = qualities[trial % 7];
        const bool shortBlock = trial % 4 == 3;
        shortBlock ? setShort(x) : setLong();
        CalcAvgEnrg(coder, x.data());
        if (trial % 3 == 1) {
            coder->activeLines = 1 + static_cast<int>(rng() % 1200);
            coder->avgEnergy = trial % 2 ? 0.0 : nan;
        }
        AACQuantize(coder, nullptr, nullptr, nullptr, 0, x.data(), &tables);
        const std::vector<int> q = decodeLines();
        int last = coder->globalGain;
        for (int b = 0; b < coder->bandCount; b++) {
            if (coder->codebooks[b] == 0) continue;
            EXPECT_GE(coder->scaleFactors[b] - last, -60);
            EXPECT_LE(coder->scaleFactors[b] - last, 59);
            last = coder->scaleFactors[b];
        }
        for (int i = 0; i < 1024; i++) {
            ASSERT_TRUE(std::isfinite(coder->requantized[i])) << "line " << i;
            ASSERT_LE(std::abs(q[i]), 8191);
        }
    }
}

TEST_F(QuantizerTest, EmptyLayoutCodesOneSilentBand) {
    std::vector<double> x = longSpectrum(3);
    coder->bandCount = 0;
    coder->codebooks[0] = 9;
    quantize(x);
    EXPECT_EQ(coder->bandCount, 1);
    EXPECT_EQ(coder->maxSfb, 1);
    EXPECT_EQ(coder->codebooks[0], 0);
    EXPECT_EQ(coder->globalGain, 100);
    EXPECT_EQ(coder->codewordCount, 1);
    EXPECT_EQ(coder->codewordLengths[0], 0);
}

TEST(SortForGrouping, InterleavesTheWindowsOfEachGroup) {
    struct Case {
        std::vector<int> groups;
    };
    const Case cases[] = {{{8}}, {{3, 5}}, {{1, 1, 1, 1, 1, 1, 1, 1}}, {{2, 4, 2}}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.groups.size());
        auto *c = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
        c->blockType = EIGHT_SHORT_SEQUENCE;
        c->groupCount = static_cast<int>(k.groups.size());
        for (size_t g = 0; g < k.groups.size(); g++) c->groupLengths[g] = k.groups[g];
        c->maxSfb = c->bandCount = 14;
        std::copy(kShortOffsets44k, kShortOffsets44k + 15, c->bandOffsets);
        // Line i holds its own index, so the new order can be read off.
        std::vector<double> x(1024);
        for (int i = 0; i < 1024; i++) x[i] = i;
        EXPECT_EQ(SortForGrouping(c, nullptr, nullptr, kShortWidths44k, x.data()), 0);

        std::vector<double> expected;
        std::vector<int> offsets = {0};
        int window = 0;
        for (int length : k.groups) {
            for (int b = 0; b < 14; b++) {
                for (int w = window; w < window + length; w++)
                    for (int i = kShortOffsets44k[b]; i < kShortOffsets44k[b + 1]; i++)
                        expected.push_back(128 * w + i);
                offsets.push_back(static_cast<int>(expected.size()));
            }
            window += length;
        }
        EXPECT_EQ(x, expected);
        EXPECT_EQ(c->bandCount, 14 * c->groupCount);
        EXPECT_EQ(std::vector<int>(c->bandOffsets, c->bandOffsets + c->bandCount + 1), offsets);
        std::free(c);
    }
}

TEST(SortForGrouping, LeavesLongBlocksAlone) {
    auto *c = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
    c->blockType = ONLY_LONG_SEQUENCE;
    c->groupCount = 1;
    c->groupLengths[0] = 1;
    c->maxSfb = c->bandCount = 49;
    std::copy(kLongOffsets44k, kLongOffsets44k + 50, c->bandOffsets);
    std::vector<double> x(1024);
    for (int i = 0; i < 1024; i++) x[i] = i;
    const std::vector<double> before = x;
    SortForGrouping(c, nullptr, nullptr, kShortWidths44k, x.data());
    EXPECT_EQ(x, before);
    EXPECT_EQ(c->bandCount, 49);
    EXPECT_EQ(c->bandOffsets[49], 1024);
    std::free(c);
}

TEST(CalcAvgEnrg, ActiveLinesAndMeanEnergy) {
    auto *c = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
    c->bandCount = 3;
    const int offsets[4] = {0, 4, 8, 16};
    std::copy(offsets, offsets + 4, c->bandOffsets);
    std::vector<double> x(1024, 0.0);
    CalcAvgEnrg(c, x.data());
    EXPECT_EQ(c->activeLines, 1);
    EXPECT_EQ(c->avgEnergy, 0.0);

    x[2] = 3.0;
    x[9] = -4.0;
    x[16] = 100.0; // beyond the coded bands
    CalcAvgEnrg(c, x.data());
    EXPECT_EQ(c->activeLines, 10);
    EXPECT_DOUBLE_EQ(c->avgEnergy, 25.0 / 10);

    x[2] = x[9] = 0.0;
    x[0] = 2.0; // only line 0
    CalcAvgEnrg(c, x.data());
    EXPECT_EQ(c->activeLines, 1);
    EXPECT_DOUBLE_EQ(c->avgEnergy, 4.0);

    c->bandCount = 0; // no lines at all
    CalcAvgEnrg(c, x.data());
    EXPECT_EQ(c->activeLines, 1);
    EXPECT_EQ(c->avgEnergy, 0.0);
    std::free(c);
}

} // namespace
