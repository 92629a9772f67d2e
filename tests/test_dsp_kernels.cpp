// DSP kernel table: every variant compiled in and supported by this
// processor against the portable one. The variants do the same operations in
// the same order with no fused products, so the tolerance is zero: each
// output must have the same bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dsp/dsp_kernels.h"
#include "support/signals.h"

namespace {

constexpr int kMaxVariants = 16;

std::vector<DspKernels> variants() {
    DspKernels list[kMaxVariants];
    const int count = dspAvailableVariants(list, kMaxVariants);
    return std::vector<DspKernels>(list, list + count);
}

std::vector<double> noiseVector(testsig::Noise &noise, size_t count, double scale) {
    std::vector<double> v(count);
    for (double &x : v) x = scale * noise.next();
    return v;
}

// Bitwise equality, so that a sign of zero or a NaN is not glossed over.
bool sameBits(const std::vector<double> &a, const std::vector<double> &b) {
    if (a.size() != b.size()) return false;
    return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(DspKernelTable, ListsPortableFirstAndUsesOneOfTheListed) {
    const std::vector<DspKernels> all = variants();
    ASSERT_GE(all.size(), 1u);
    EXPECT_STREQ(all[0].name, "portable");
    std::set<std::string> names;
    for (const DspKernels &k : all) {
        SCOPED_TRACE(k.name);
        EXPECT_TRUE(names.insert(k.name).second) << "listed twice";
        EXPECT_NE(k.fftRadix2Pass, nullptr);
        EXPECT_NE(k.fftRadix4Pass, nullptr);
        EXPECT_NE(k.fftRealSplit, nullptr);
        EXPECT_NE(k.complexMultiply, nullptr);
        EXPECT_NE(k.complexMultiplyConjugate, nullptr);
        EXPECT_NE(k.scaleAndQuantize, nullptr);
        EXPECT_NE(k.threeQuarterPower, nullptr);
        EXPECT_NE(k.quantizeMagnitudes, nullptr);
        EXPECT_NE(k.halfBandPhases, nullptr);
        EXPECT_NE(k.foldWindow5, nullptr);
        EXPECT_NE(k.rotateGathered, nullptr);
        EXPECT_NE(k.combineMirrored, nullptr);
        EXPECT_NE(k.slotCorrelations, nullptr);
        EXPECT_NE(k.pairDownmixEnergies, nullptr);
    }
    // The table in use is one of them: a vector one whenever there is one.
    EXPECT_EQ(names.count(dspKernels().name), 1u) << dspKernels().name;
    if (all.size() > 1) {
        EXPECT_STRNE(dspKernels().name, "portable");
    }
    for (const DspKernels &k : all) std::printf("variant %s\n", k.name);
    std::printf("in use: %s\n", dspKernels().name);
}

// Threads that ask for the table at once all get the same one.
TEST(DspKernelTable, ChosenOnceForEveryThread) {
    const DspKernels *seen[4] = {};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) threads.emplace_back([&seen, t] { seen[t] = &dspKernels(); });
    for (std::thread &t : threads) t.join();
    for (const DspKernels *k : seen) EXPECT_EQ(k, &dspKernels());
}

// Radix-4 pass for every group width and several group counts, on random
// data and twiddles, up to the 2048 points of the LTP correlation's
// transforms.
TEST(DspKernelVariants, Radix4PassMatchesPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(41);
    for (int m = 1; m <= 512; m *= 2) {
        for (int groups : {1, 2, 4, 32, 128}) {
            const int n = 4 * m * groups;
            if (n > 2048) continue;
            SCOPED_TRACE(::testing::Message() << "m " << m << " n " << n);
            const std::vector<double> re0 = noiseVector(noise, n, 3000.0);
            const std::vector<double> im0 = noiseVector(noise, n, 3000.0);
            const std::vector<double> tw = noiseVector(noise, 6 * m, 1.0);
            std::vector<double> wantRe = re0, wantIm = im0;
            all[0].fftRadix4Pass(wantRe.data(), wantIm.data(), n, m, m >= 2 ? tw.data() : nullptr);
            ASSERT_FALSE(sameBits(wantRe, re0)); // the pass did something
            for (size_t v = 1; v < all.size(); v++) {
                SCOPED_TRACE(all[v].name);
                std::vector<double> re = re0, im = im0;
                all[v].fftRadix4Pass(re.data(), im.data(), n, m, m >= 2 ? tw.data() : nullptr);
                EXPECT_TRUE(sameBits(re, wantRe));
                EXPECT_TRUE(sameBits(im, wantIm));
            }
        }
    }
}

// The real FFTs' split for the sizes they serve (up to the 4096 points of
// the LTP correlation), on random spectra and tables; lines 0 and n/2 are
// left to the caller.
TEST(DspKernelVariants, RealSplitMatchesPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(47);
    for (int n = 4; n <= 4096; n *= 2) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        const std::vector<double> zr = noiseVector(noise, n / 2, 500.0);
        const std::vector<double> zi = noiseVector(noise, n / 2, 500.0);
        const std::vector<double> cosSin = noiseVector(noise, n, 1.0);
        std::vector<double> want(n, 77.0);
        all[0].fftRealSplit(zr.data(), zi.data(), cosSin.data(), want.data(), n);
        EXPECT_EQ(want[0], 77.0);
        EXPECT_EQ(want[n / 2], 77.0);
        EXPECT_NE(want[1], 77.0);
        EXPECT_NE(want[n - 1], 77.0);
        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> x(n, 77.0);
            all[v].fftRealSplit(zr.data(), zi.data(), cosSin.data(), x.data(), n);
            EXPECT_TRUE(sameBits(x, want));
        }
    }
}

// The radix-2 pass for sizes below, at and above a vector's width.
TEST(DspKernelVariants, Radix2PassMatchesPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(53);
    for (int n = 2; n <= 2048; n *= 2) {
        SCOPED_TRACE(::testing::Message() << "n " << n);
        const std::vector<double> re0 = noiseVector(noise, n, 3000.0);
        const std::vector<double> im0 = noiseVector(noise, n, 3000.0);
        std::vector<double> wantRe = re0, wantIm = im0;
        all[0].fftRadix2Pass(wantRe.data(), wantIm.data(), n);
        for (int g = 0; g < n; g += 2) {
            EXPECT_EQ(wantRe[g], re0[g] + re0[g + 1]);
            EXPECT_EQ(wantIm[g + 1], im0[g] - im0[g + 1]);
        }
        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> re = re0, im = im0;
            all[v].fftRadix2Pass(re.data(), im.data(), n);
            EXPECT_TRUE(sameBits(re, wantRe));
            EXPECT_TRUE(sameBits(im, wantIm));
        }
    }
}

using MultiplyKernel = void (*)(double *, double *, const double *, const double *, int);
struct MultiplyCase {
    const char *name;
    MultiplyKernel DspKernels::*kernel;
    double sign; // of the factor's imaginary part
};

// Both complex products, for counts with and without a partial vector,
// against each other and against the product written out.
TEST(DspKernelVariants, ComplexProductsMatchPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    const MultiplyCase cases[] = {{"multiply", &DspKernels::complexMultiply, 1.0},
                                  {"conjugate", &DspKernels::complexMultiplyConjugate, -1.0}};
    testsig::Noise noise(43);
    for (const MultiplyCase &c : cases) {
        for (int count : {0, 1, 3, 7, 8, 13, 64, 512, 2049}) {
            SCOPED_TRACE(::testing::Message() << c.name << " count " << count);
            const std::vector<double> re0 = noiseVector(noise, count, 100.0);
            const std::vector<double> im0 = noiseVector(noise, count, 100.0);
            const std::vector<double> wr = noiseVector(noise, count, 1.0);
            const std::vector<double> wi = noiseVector(noise, count, 1.0);
            std::vector<double> wantRe = re0, wantIm = im0;
            (all[0].*c.kernel)(wantRe.data(), wantIm.data(), wr.data(), wi.data(), count);
            for (int k = 0; k < count; k++) {
                const double s = c.sign * wi[k];
                EXPECT_DOUBLE_EQ(wantRe[k], re0[k] * wr[k] - im0[k] * s) << k;
                EXPECT_DOUBLE_EQ(wantIm[k], re0[k] * s + im0[k] * wr[k]) << k;
            }
            for (size_t v = 1; v < all.size(); v++) {
                SCOPED_TRACE(all[v].name);
                std::vector<double> re = re0, im = im0;
                (all[v].*c.kernel)(re.data(), im.data(), wr.data(), wi.data(), count);
                EXPECT_TRUE(sameBits(re, wantRe));
                EXPECT_TRUE(sameBits(im, wantIm));
            }
        }
    }
}

// Magnitudes of every kind a quantizer meets: ordinary ones, exact halves
// (ties of the rounding), values at and beyond the largest quantized value,
// zeros of both signs and NaN.
std::vector<double> quantizerInputs(testsig::Noise &noise, int count) {
    std::vector<double> v(count);
    const double special[] = {0.0, -0.0, 0.5, 1.5, 2.5, 8190.5, 8191.0, 8191.5, 1e9,
                              -3.0, std::numeric_limits<double>::quiet_NaN()};
    for (int i = 0; i < count; i++) {
        const double r = noise.next();
        v[i] = i % 7 == 3 ? special[(i / 7) % 11] : std::fabs(r) * (i % 3 == 0 ? 9000.0 : 40.0);
    }
    return v;
}

// The classic quantizer's step: every variant scales the magnitudes to the
// same bits, quantizes them to the same values and sums their squares to the
// same (exact) total, which is also the total of the values it returned.
TEST(DspKernelVariants, ScaleAndQuantizeMatchesPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(47);
    // The classic quantizer's correction table: the rounding point between
    // two magnitudes lies at the mean of their 4/3 powers.
    std::vector<double> adjust(8192);
    adjust[0] = 0.0;
    for (int j = 1; j < 8192; j++)
        adjust[j] = j - 0.5 - std::pow((std::pow(j - 1, 4.0 / 3.0) + std::pow(j, 4.0 / 3.0)) * 0.5, 0.75);
    for (int count : {0, 1, 3, 4, 7, 16, 33, 96, 1024}) {
        for (double factor : {1.0, 0.37, 1.9}) {
            SCOPED_TRACE(::testing::Message() << "count " << count << " factor " << factor);
            const std::vector<double> m0 = quantizerInputs(noise, count);
            std::vector<double> wantM = m0;
            std::vector<int> wantQ(count, -1);
            const double wantSum =
                all[0].scaleAndQuantize(wantM.data(), factor, adjust.data(), wantQ.data(), count);
            double sum = 0.0;
            for (int i = 0; i < count; i++) {
                ASSERT_GE(wantQ[i], 0);
                ASSERT_LE(wantQ[i], 8191);
                sum += static_cast<double>(wantQ[i]) * wantQ[i];
            }
            EXPECT_EQ(wantSum, sum);
            for (size_t v = 1; v < all.size(); v++) {
                SCOPED_TRACE(all[v].name);
                std::vector<double> m = m0;
                std::vector<int> q(count, -1);
                EXPECT_EQ(all[v].scaleAndQuantize(m.data(), factor, adjust.data(), q.data(), count),
                          wantSum);
                EXPECT_TRUE(sameBits(m, wantM));
                EXPECT_EQ(q, wantQ);
            }
        }
    }
}

// |x|^(3/4) of signed lines, and the perceptual quantizer's band, with the
// signs put back and the largest value limited.
TEST(DspKernelVariants, PowersAndPerceptualQuantizationMatchPortable) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(53);
    for (int count : {0, 1, 5, 8, 12, 31, 128, 1024}) {
        SCOPED_TRACE(::testing::Message() << "count " << count);
        std::vector<double> x = noiseVector(noise, count, 1e6);
        if (count > 2) x[1] = -0.0;
        std::vector<double> want(count);
        all[0].threeQuarterPower(x.data(), want.data(), count);
        for (int i = 0; i < count; i++) EXPECT_NEAR(want[i], std::pow(std::fabs(x[i]), 0.75), 1e-9 * (1 + want[i]));

        const std::vector<double> magnitudes = quantizerInputs(noise, count);
        bool negative[1024];
        for (int i = 0; i < count; i++) negative[i] = noise.next() < 0.0;
        std::vector<int> wantQ(count, 77);
        const double multiplier = 0.61;
        // NaN has no quantized value; the kernels only meet finite lines.
        std::vector<double> finite = magnitudes;
        for (double &m : finite)
            if (std::isnan(m)) m = 3.0;
        const bool wantAny = all[0].quantizeMagnitudes(finite.data(), negative, multiplier, 0.4054,
                                                       wantQ.data(), count);
        bool any = false;
        for (int i = 0; i < count; i++) {
            const int q = static_cast<int>(std::min(std::floor(finite[i] * multiplier + 0.4054), 8191.0));
            EXPECT_EQ(wantQ[i], negative[i] ? -q : q) << i;
            any |= q != 0;
        }
        EXPECT_EQ(wantAny, any);
        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> out(count);
            all[v].threeQuarterPower(x.data(), out.data(), count);
            EXPECT_TRUE(sameBits(out, want));
            std::vector<int> q(count, 77);
            EXPECT_EQ(all[v].quantizeMagnitudes(finite.data(), negative, multiplier, 0.4054,
                                                q.data(), count),
                      wantAny);
            EXPECT_EQ(q, wantQ);
        }
    }
    // A band of zeros quantizes to nothing.
    const double zeros[8] = {};
    const bool positive[8] = {};
    int q[8];
    for (const DspKernels &k : all) EXPECT_FALSE(k.quantizeMagnitudes(zeros, positive, 1.0, 0.4054, q, 8));
}

// The decimator's two phases for its own 32 pairs and other lengths, and
// output counts below, at and past whole blocks of vectors; outputs past
// count stay untouched. The portable sums are checked against the formula.
TEST(DspKernelVariants, HalfBandPhasesMatchPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(59);
    for (int pairs : {32, 1, 5}) {
        for (int count : {0, 1, 3, 8, 31, 32, 33, 100, 256, 257}) {
            SCOPED_TRACE(::testing::Message() << "pairs " << pairs << " count " << count);
            const std::vector<double> taps = noiseVector(noise, 2 * pairs + 1, 0.3);
            const std::vector<double> even = noiseVector(noise, count + 2 * pairs, 20000.0);
            const std::vector<double> odd = noiseVector(noise, count + 2 * pairs - 1, 20000.0);
            std::vector<double> want(count + 1, 77.0);
            all[0].halfBandPhases(taps.data(), even.data(), odd.data(), pairs, count, want.data());
            EXPECT_EQ(want[count], 77.0);
            for (int j = 0; j < count; j++) {
                double sum = taps[2 * pairs] * even[j + pairs];
                for (int i = 0; i < pairs; i++)
                    sum += taps[2 * i] * (even[j + i] + even[j + 2 * pairs - i]) +
                           taps[2 * i + 1] * (odd[j + i] + odd[j + 2 * pairs - 1 - i]);
                EXPECT_DOUBLE_EQ(want[j], sum) << j;
            }
            for (size_t v = 1; v < all.size(); v++) {
                SCOPED_TRACE(all[v].name);
                std::vector<double> out(count + 1, 77.0);
                all[v].halfBandPhases(taps.data(), even.data(), odd.data(), pairs, count,
                                      out.data());
                EXPECT_TRUE(sameBits(out, want));
            }
        }
    }
}

// The QMF analysis's kernels: the fold of five windowed blocks, the
// rotation of gathered pairs (indices in any order, repeats allowed) and
// the combination with mirrored points, for the 128 taps and 64 bands the
// analysis uses and for counts that leave partial vectors.
TEST(DspKernelVariants, FilterBankKernelsMatchPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(61);
    for (int count : {1, 2, 3, 5, 8, 13, 64, 67, 128}) {
        SCOPED_TRACE(::testing::Message() << "count " << count);
        const std::vector<double> window = noiseVector(noise, 5 * count, 1.0);
        const std::vector<double> samples = noiseVector(noise, 5 * count, 30000.0);
        std::vector<double> wantFold(count + 1, 77.0);
        all[0].foldWindow5(window.data(), samples.data(), count, wantFold.data());
        EXPECT_EQ(wantFold[count], 77.0);
        for (int q = 0; q < count; q++) {
            double sum = samples[q] * window[q];
            for (int j = 1; j < 5; j++) sum += samples[q + j * count] * window[q + j * count];
            EXPECT_DOUBLE_EQ(wantFold[q], sum) << q;
        }

        const std::vector<double> x = noiseVector(noise, 2 * count + 1, 5000.0);
        std::vector<int32_t> index(count);
        for (int a = 0; a < count; a++)
            index[a] = 1 + static_cast<int32_t>((noise.next() + 1.0) * count) % (2 * count);
        const std::vector<double> cr = noiseVector(noise, count, 1.0);
        const std::vector<double> ci = noiseVector(noise, count, 1.0);
        std::vector<double> wantRe(count), wantIm(count);
        all[0].rotateGathered(x.data(), index.data(), cr.data(), ci.data(), wantRe.data(),
                              wantIm.data(), count);
        for (int a = 0; a < count; a++) {
            const double f = x[index[a]], s = x[index[a] - 1];
            EXPECT_DOUBLE_EQ(wantRe[a], f * cr[a] - s * ci[a]) << a;
            EXPECT_DOUBLE_EQ(wantIm[a], f * ci[a] + s * cr[a]) << a;
        }

        const std::vector<double> zr = noiseVector(noise, count, 800.0);
        const std::vector<double> zi = noiseVector(noise, count, 800.0);
        std::vector<std::vector<double>> w;
        for (int t = 0; t < 4; t++) w.push_back(noiseVector(noise, count, 0.5));
        std::vector<double> wantBandRe(count), wantBandIm(count);
        all[0].combineMirrored(zr.data(), zi.data(), w[0].data(), w[1].data(), w[2].data(),
                               w[3].data(), wantBandRe.data(), wantBandIm.data(), count);
        for (int k = 0; k < count; k++) {
            const double br = zr[count - 1 - k], bi = -zi[count - 1 - k];
            EXPECT_DOUBLE_EQ(wantBandRe[k],
                             w[0][k] * zr[k] - w[1][k] * zi[k] + w[2][k] * br - w[3][k] * bi);
            EXPECT_DOUBLE_EQ(wantBandIm[k],
                             w[0][k] * zi[k] + w[1][k] * zr[k] + w[2][k] * bi + w[3][k] * br);
        }

        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> fold(count + 1, 77.0);
            all[v].foldWindow5(window.data(), samples.data(), count, fold.data());
            EXPECT_TRUE(sameBits(fold, wantFold));
            std::vector<double> re(count), im(count);
            all[v].rotateGathered(x.data(), index.data(), cr.data(), ci.data(), re.data(),
                                  im.data(), count);
            EXPECT_TRUE(sameBits(re, wantRe));
            EXPECT_TRUE(sameBits(im, wantIm));
            all[v].combineMirrored(zr.data(), zi.data(), w[0].data(), w[1].data(), w[2].data(),
                                   w[3].data(), re.data(), im.data(), count);
            EXPECT_TRUE(sameBits(re, wantBandRe));
            EXPECT_TRUE(sameBits(im, wantBandIm));
        }
    }
}

// The lag-one correlations down rows of slots, for column counts with and
// without partial vectors, row counts from one to a frame and more, and
// strides wider than the columns read (the replication code reads bands
// lo..hi of 64-band rows); a row of zeros inside keeps both signs of zero
// in play.
TEST(DspKernelVariants, SlotCorrelationsMatchPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(67);
    struct Case {
        int count, rows, stride;
    };
    const Case cases[] = {{1, 1, 1},   {3, 32, 64},  {8, 16, 64}, {13, 16, 64},
                          {64, 32, 64}, {37, 40, 37}, {5, 2, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " rows " << c.rows
                                          << " stride " << c.stride);
        const size_t size = static_cast<size_t>(c.rows) * c.stride + c.count;
        std::vector<double> re = noiseVector(noise, size, 3000.0);
        std::vector<double> im = noiseVector(noise, size, 3000.0);
        if (c.rows > 2)
            for (int k = 0; k < c.count; k++) re[2 * c.stride + k] = im[2 * c.stride + k] = -0.0;
        std::vector<double> want[3];
        for (std::vector<double> &w : want) w.assign(c.count + 1, 77.0);
        all[0].slotCorrelations(re.data(), im.data(), c.stride, c.rows, c.count, want[0].data(),
                                want[1].data(), want[2].data());
        for (const std::vector<double> &w : want) EXPECT_EQ(w[c.count], 77.0);
        for (int k = 0; k < c.count; k++) {
            double sum = 0.0, cr = 0.0, ci = 0.0;
            for (int l = 1; l <= c.rows; l++) {
                const double r = re[l * c.stride + k], i = im[l * c.stride + k];
                const double pr = re[(l - 1) * c.stride + k], pi = im[(l - 1) * c.stride + k];
                sum += r * r + i * i;
                cr += r * pr + i * pi;
                ci += i * pr - r * pi;
            }
            EXPECT_DOUBLE_EQ(want[0][k], sum) << k;
            EXPECT_DOUBLE_EQ(want[1][k], cr) << k;
            EXPECT_DOUBLE_EQ(want[2][k], ci) << k;
        }
        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> got[3];
            for (std::vector<double> &g : got) g.assign(c.count + 1, 77.0);
            all[v].slotCorrelations(re.data(), im.data(), c.stride, c.rows, c.count,
                                    got[0].data(), got[1].data(), got[2].data());
            for (int t = 0; t < 3; t++) EXPECT_TRUE(sameBits(got[t], want[t])) << t;
        }
    }
}

// The stereo pair's downmix energies per column, for the same shapes: the
// pair's mean energy and the plain downmix's, each column summed down the
// rows.
TEST(DspKernelVariants, PairDownmixEnergiesMatchPortableBitForBit) {
    const std::vector<DspKernels> all = variants();
    testsig::Noise noise(71);
    struct Case {
        int count, rows, stride;
    };
    const Case cases[] = {{1, 1, 1},   {3, 16, 64},  {8, 16, 64}, {13, 16, 64},
                          {61, 16, 64}, {37, 40, 37}, {5, 2, 9}};
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "count " << c.count << " rows " << c.rows
                                          << " stride " << c.stride);
        const size_t size = static_cast<size_t>(c.rows) * c.stride + c.count;
        std::vector<double> in[4];
        for (std::vector<double> &v : in) v = noiseVector(noise, size, 3000.0);
        // Opposite channels in one row: a downmix of zeros.
        for (int k = 0; k < c.count; k++) {
            in[2][k] = -in[0][k];
            in[3][k] = -in[1][k];
        }
        std::vector<double> wantPair(c.count + 1, 77.0), wantSum(c.count + 1, 77.0);
        all[0].pairDownmixEnergies(in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                   c.stride, c.rows, c.count, wantPair.data(), wantSum.data());
        EXPECT_EQ(wantPair[c.count], 77.0);
        EXPECT_EQ(wantSum[c.count], 77.0);
        for (int k = 0; k < c.count; k++) {
            double pair = 0.0, sum = 0.0;
            for (int l = 0; l < c.rows; l++) {
                const size_t at = static_cast<size_t>(l) * c.stride + k;
                const double lr = in[0][at], li = in[1][at], rr = in[2][at], ri = in[3][at];
                pair += 0.5 * (lr * lr + li * li + rr * rr + ri * ri);
                const double mr = 0.5 * (lr + rr), mi = 0.5 * (li + ri);
                sum += mr * mr + mi * mi;
            }
            EXPECT_DOUBLE_EQ(wantPair[k], pair) << k;
            EXPECT_DOUBLE_EQ(wantSum[k], sum) << k;
        }
        for (size_t v = 1; v < all.size(); v++) {
            SCOPED_TRACE(all[v].name);
            std::vector<double> pair(c.count + 1, 77.0), sum(c.count + 1, 77.0);
            all[v].pairDownmixEnergies(in[0].data(), in[1].data(), in[2].data(), in[3].data(),
                                       c.stride, c.rows, c.count, pair.data(), sum.data());
            EXPECT_TRUE(sameBits(pair, wantPair));
            EXPECT_TRUE(sameBits(sum, wantSum));
        }
    }
}

} // namespace
