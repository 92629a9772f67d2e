// Temporal noise shaping: limits per rate and object type, the filter that
// TnsEncode estimates and applies, the coefficient quantizer, and agreement
// with the way a decoder undoes the filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/band_tables.h"
#include "support/signals.h"
#include "tools/tns.h"

namespace {

using testbands::kLongBands44k;
using testbands::kLongOffsets44k;
using testbands::kShortBands44k;
using testbands::kShortOffsets44k;

constexpr double kPi = 3.14159265358979323846;
// Two scales stretch the arcsine range to fit the index range: 7.5 steps per quarter circle for
// indices 0..7 and 8.5 for -8..-1. Index 7 then dequantizes to sin(7 / 4.775) = 0.9945 and index
// -8 to sin(-8 / 5.411) = -0.9957, so no index reaches a magnitude of 1.
const double kIqfac = 7.5 / (kPi / 2);
const double kIqfacNeg = 8.5 / (kPi / 2);

// Long and short band edges at 44100 Hz.

// A TNS state as TnsInit sets it for LC at 44100 Hz.
TnsState lcState44k() {
    // Value initialization zeroes the filters and flags, so a test sets only the fields it depends
    // on. The six limits match the first row of the TnsInit table below.
    TnsState t{};
    t.startBandLong = 17;
    t.startBandShort = 3;
    t.maxBandsLong = 42;
    t.maxBandsShort = 14;
    t.maxOrderLong = 12;
    t.maxOrderShort = 7;
    return t;
}

// What an isolated click at sample m of a long frame produces: a sampled
// cosine across frequency.
std::vector<double> clickSpectrum(int m, double amplitude) {
    // A sampled cosine obeys x[k+1] = 2 cos(w) x[k] - x[k-1], so two coefficients predict it. For
    // m = 300, w = 2 pi * 812.5 / 2048 = 2.493 and 2 cos(w) is about -1.594. This is what makes
    // the click a strong case for the filter.
    std::vector<double> x(1024);
    for (int k = 0; k < 1024; k++)
        x[k] = amplitude * std::cos(2 * kPi / 2048 * (m + 512.5) * (k + 0.5));
    return x;
}

// Reflection coefficients k[1..p] of the region by solving the normal
// equations of every order directly (Gaussian elimination): k[m] is the last
// coefficient of the order-m error filter 1 + sum a_j z^-j.
std::vector<double> reflectionByNormalEquations(const double *x, int n, int p) {
    // Plain autocorrelation sums for lags 0..p, without a window or division by n; a common scale
    // would cancel in the solution anyway. The region must have energy, because r[0] = 0 leaves
    // nothing to divide by in the elimination.
    std::vector<double> r(p + 1, 0.0);
    for (int i = 0; i <= p; i++)
        for (int j = 0; j + i < n; j++) r[i] += x[j] * x[j + i];
    std::vector<double> k(p + 1, 0.0);
    // Every order is solved from scratch, so an error at one order cannot carry into the next, as
    // it could in a recursion over orders.
    for (int m = 1; m <= p; m++) {
        // sum_j a_j r[|i - j|] = -r[i], i = 1..m
        std::vector<std::vector<double>> A(m, std::vector<double>(m + 1));
        // Builds the augmented matrix, with the right-hand side in column m. For m = 2 the rows
        // are [r0 r1 | -r1] and [r1 r0 | -r2].
        for (int i = 0; i < m; i++) {
            for (int j = 0; j < m; j++) A[i][j] = r[std::abs(i - j)];
            A[i][m] = -r[i + 1];
        }
        for (int c = 0; c < m; c++) {
            int pivot = c;
            // Partial pivoting takes the largest remaining entry of the column as divisor, which
            // limits rounding error when the region is highly predictable and the matrix nearly
            // singular.
            for (int i = c + 1; i < m; i++)
                if (std::fabs(A[i][c]) > std::fabs(A[pivot][c])) pivot = i;
            std::swap(A[c], A[pivot]);
            for (int i = c + 1; i < m; i++) {
                const double f = A[i][c] / A[c][c];
                for (int j = c; j <= m; j++) A[i][j] -= f * A[c][j];
            }
        }
        std::vector<double> a(m);
        // Back substitution runs from the last unknown upward, since row i needs a[i+1..m-1]
        // already solved.
        for (int i = m - 1; i >= 0; i--) {
            double s = A[i][m];
            for (int j = i + 1; j < m; j++) s -= A[i][j] * a[j];
            a[i] = s / A[i][i];
        }
        // Only the last coefficient of each order is kept. For m = 1 it is -r1 / r0, so a region
        // with lag-one correlation 0.8 gives k[1] = -0.8. k[0] stays 0 and carries no meaning.
        k[m] = a[m - 1];
    }
    return k;
}

// Lattice form of the analysis filter with reflection coefficients k[1..order]:
// independent of the direct-form coefficients it must agree with.
std::vector<double> latticeAnalysis(const std::vector<double> &x, const double *k, int order) {
    const int n = static_cast<int>(x.size());
    // f holds the forward and b the backward prediction error; before the first stage both are the
    // signal itself.
    std::vector<double> f = x, b = x;
    for (int m = 1; m <= order; m++) {
        // Both outputs of a stage need its unmodified inputs f[i] and b[i-1], hence the separate
        // buffers.
        std::vector<double> nf(n), nb(n);
        for (int i = 0; i < n; i++) {
            // The delayed backward error is zero before the first sample, so the filter starts
            // without history. The comparison with the encoder holds only because the caller
            // passes the region alone, not the lines below it.
            const double bPrev = i > 0 ? b[i - 1] : 0.0;
            nf[i] = f[i] + k[m] * bPrev;
            nb[i] = bPrev + k[m] * f[i];
        }
        f = nf;
        b = nb;
    }
    return f;
}

// The decoder's TNS stage for a long window: the filter rebuilt from the
// transmitted indices alone, the region counted down from the table's band
// count and clipped to TNS_MAX_BANDS and max_sfb, all-pole filter upward.
void decoderUnfilter(const TnsState &tns, int numSwb, int tnsMaxBands, int maxSfb,
                     const int *offsets, double *fixture) {
    if (!tns.tnsDataPresent) return;
    const TnsWindowData &win = tns.windows[0];
    // Filters are laid out from the top band downward, each starting where the previous one ended.
    // With 49 bands and length 32 the first filter covers bands 17..48 before clipping.
    int bottom = numSwb;
    for (int f = 0; f < win.numFilters; f++) {
        const TnsFilterData &filt = win.filters[f];
        const int top = bottom;
        bottom = std::max(top - filt.length, 0);
        const int order = filt.order;
        // The skip comes after bottom has moved, so a filter of order 0 still uses up its bands
        // and the next one lands in the right place.
        if (order == 0) continue;
        // Room for order 20 plus the unused entry 0, so that array indices equal coefficient
        // numbers.
        double tmp[21];
        for (int m = 1; m <= order; m++) {
            const int idx = filt.coefIndices[m];
            // 4-bit two's complement as transmitted
            const int sent = ((idx & 15) ^ 8) - 8;
            tmp[m] = std::sin(sent / (sent >= 0 ? kIqfac : kIqfacNeg));
        }
        double a[21] = {1.0}, b[21];
        // Step-up rule from reflection to direct-form coefficients. For order 2 it yields a[1] =
        // k1 + k2 * k1 and a[2] = k2. The scratch array b is needed because a[i] and a[m - i] are
        // both read at their old values.
        for (int m = 1; m <= order; m++) {
            for (int i = 1; i < m; i++) b[i] = a[i] + tmp[m] * a[m - i];
            for (int i = 1; i < m; i++) a[i] = b[i];
            a[m] = tmp[m];
        }
        // Both edges are clipped, not just the top. With maxSfb = 10 and a filter over bands
        // 17..48, start and end both become offsets[10] and the loop runs zero times.
        const int start = offsets[std::min({bottom, tnsMaxBands, maxSfb})];
        const int end = offsets[std::min({top, tnsMaxBands, maxSfb})];
        // Holds the last outputs, newest first, starting from zero as the encoder's filter does at
        // the bottom of the region.
        double state[21] = {0};
        for (int i = start; i < end; i++) {
            double y = fixture[i];
            // Computes y[i] = x[i] - sum a[j] * y[i - j], the exact inverse of the analysis
            // filter. It feeds back outputs rather than inputs, so the pass can work in place.
            for (int j = 0; j < order; j++) y -= state[j] * a[j + 1];
            for (int j = order - 1; j > 0; j--) state[j] = state[j - 1];
            state[0] = y;
            fixture[i] = y;
        }
    }
}

double energy(const double *x, int first, int end) {
    double e = 0;
    for (int i = first; i < end; i++) e += x[i] * x[i];
    return e;
}

// The instance comes from calloc, so it has to be released with free and not with delete.
struct InstanceFree {
    void operator()(EncoderInstance *p) const { std::free(p); }
};
using InstancePtr = std::unique_ptr<EncoderInstance, InstanceFree>;

InstancePtr makeInstance(int channels, int rateIndex, int objectType, int mpegVersion) {
    // Zeroed storage gives every field that is not set below a known value, including the coder
    // states that TnsInit is to fill.
    InstancePtr inst(static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance))));
    inst->channelCount = channels;
    inst->sampleRateIndex = rateIndex;
    inst->config.objectType = objectType;
    inst->config.mpegVersion = mpegVersion;
    return inst;
}

TEST(TnsInit, LimitsByRateObjectTypeAndVersion) {
    struct Case {
        int rateIndex, objectType, mpegVersion;
        int startLong, startShort, maxLong, maxShort, orderLong;
    };
    // The Main rows show that the order limit depends on more than the object type: MPEG-4 expects
    // 12 at rate index 5 but 20 at index 6, while MPEG-2 expects 20 at indices 0 and 3. The LC and
    // LTP rows all expect 12.
    const Case cases[] = {
        {4, NUBOENC_LOW, NUBOENC_MPEG4, 17, 3, 42, 14, 12},
        {7, NUBOENC_LOW, NUBOENC_MPEG4, 26, 6, 46, 14, 12},
        {7, NUBOENC_LOW, NUBOENC_MPEG2, 26, 6, 46, 14, 12},
        {11, NUBOENC_LTP, NUBOENC_MPEG4, 31, 12, 39, 14, 12},
        {0, NUBOENC_LTP, NUBOENC_MPEG4, 11, 2, 31, 9, 12},
        {5, NUBOENC_MAIN, NUBOENC_MPEG4, 20, 4, 51, 14, 12},
        {6, NUBOENC_MAIN, NUBOENC_MPEG4, 25, 6, 46, 14, 20},
        {0, NUBOENC_MAIN, NUBOENC_MPEG2, 11, 2, 31, 9, 20},
        {3, NUBOENC_MAIN, NUBOENC_MPEG2, 16, 3, 40, 14, 20},
        {8, NUBOENC_MAIN, NUBOENC_MPEG4, 24, 8, 42, 14, 20},
        {1, NUBOENC_LOW, NUBOENC_MPEG4, 12, 2, 31, 9, 12},
        {2, NUBOENC_LOW, NUBOENC_MPEG4, 15, 2, 34, 10, 12},
        {9, NUBOENC_LOW, NUBOENC_MPEG4, 28, 10, 42, 14, 12},
        {10, NUBOENC_LOW, NUBOENC_MPEG4, 30, 10, 42, 14, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "rate index " << c.rateIndex << ", object type "
                                        << c.objectType << ", mpeg " << c.mpegVersion);
        InstancePtr inst = makeInstance(2, c.rateIndex, c.objectType, c.mpegVersion);
        // A marker in the first coder past channelCount; the check after the channel loop catches
        // an initialization that runs over all coders.
        inst->coders[2].tns.startBandLong = -7; // beyond the channel count
        TnsInit(inst.get());
        for (int ch = 0; ch < 2; ch++) {
            const TnsState &t = inst->coders[ch].tns;
            EXPECT_EQ(t.startBandLong, c.startLong);
            EXPECT_EQ(t.startBandShort, c.startShort);
            EXPECT_EQ(t.maxBandsLong, c.maxLong);
            EXPECT_EQ(t.maxBandsShort, c.maxShort);
            EXPECT_EQ(t.maxOrderLong, c.orderLong);
            EXPECT_EQ(t.maxOrderShort, 7);
        }
        EXPECT_EQ(inst->coders[2].tns.startBandLong, -7);
    }
}

TEST(TnsInit, OtherObjectTypesSetOnlyTheStartBands) {
    InstancePtr inst = makeInstance(1, 4, NUBOENC_SSR, NUBOENC_MPEG4);
    TnsState &t = inst->coders[0].tns;
    // Markers that no row of the table above expects, so a write to any of these four fields is
    // noticed. The start bands still have to match rate index 4.
    t.maxBandsLong = 99;
    t.maxBandsShort = 98;
    t.maxOrderLong = 97;
    t.maxOrderShort = 96;
    TnsInit(inst.get());
    EXPECT_EQ(t.startBandLong, 17);
    EXPECT_EQ(t.startBandShort, 3);
    EXPECT_EQ(t.maxBandsLong, 99);
    EXPECT_EQ(t.maxBandsShort, 98);
    EXPECT_EQ(t.maxOrderLong, 97);
    EXPECT_EQ(t.maxOrderShort, 96);
}

TEST(TnsQuantizer, AsymmetricFourBitIndices) {
    struct Case {
        double k;
        int index;
    };
    // The expected indices fit adding 0.5 to the scaled arcsine and dropping the fraction, for
    // negative values too. asin(-0.5) * 5.411 = -2.83, plus 0.5 is -2.33, giving -2; for -0.2 it
    // is -1.09, then -0.59, giving 0. Rounding to nearest would give -3 and -1 instead. An input
    // of 1.0 must stay at 7, the largest four-bit index.
    const Case cases[] = {{0.2, 1},   {-0.2, 0}, {0.5, 3},   {-0.5, -2},  {0.0, 0},
                          {0.99, 7},  {1.0, 7},  {-1.0, -8}, {-0.99, -7}, {0.1, 0},
                          {-0.3, -1}, {0.75, 4}, {-0.8, -4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.k);
        // 99 lies outside the range of a sine, so a quantizer that leaves the output unwritten
        // fails the comparison.
        double dequantized = 99;
        EXPECT_EQ(tnsQuantizeReflection(c.k, &dequantized), c.index);
        const double expected = std::sin(c.index / (c.index >= 0 ? kIqfac : kIqfacNeg));
        EXPECT_DOUBLE_EQ(dequantized, expected);
    }
    double d;
    EXPECT_EQ(tnsQuantizeReflection(0.2, &d), 1);
    EXPECT_DOUBLE_EQ(d, std::sin(1 / kIqfac));
    EXPECT_EQ(tnsQuantizeReflection(-0.5, &d), -2);
    EXPECT_DOUBLE_EQ(d, std::sin(-2 / kIqfacNeg));
    // The smallest non-zero magnitudes, above the truncation threshold 0.1.
    EXPECT_GT(std::sin(1 / kIqfac), 0.1);
    // The two values are about 0.208 and -0.184. Since every non-zero index therefore exceeds 0.1
    // in magnitude, cutting trailing coefficients at 0.1 is the same as cutting trailing zero
    // indices, which the order checks below rely on.
    EXPECT_LT(std::sin(-1 / kIqfacNeg), -0.1);
}

TEST(TnsEncode, ClickGetsAStrongFilterOverTheRegion) {
    TnsState tns = lcState44k();
    std::vector<double> fixture = clickSpectrum(300, 1000.0);
    // TnsEncode filters in place, so the untouched spectrum has to be saved before the call.
    const std::vector<double> original = fixture;
    TnsEncode(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
              fixture.data());

    ASSERT_EQ(tns.tnsDataPresent, 1);
    const TnsWindowData &win = tns.windows[0];
    EXPECT_EQ(win.numFilters, 1);
    EXPECT_EQ(win.coefResolution, 4);
    const TnsFilterData &f = win.filters[0];
    EXPECT_EQ(f.direction, 0);
    EXPECT_EQ(f.coefCompress, 0);
    // The length counts from the full 49 bands down to start band 17, not from the limit of 42: 49
    // - 17 = 32. A decoder counts down from the same 49.
    EXPECT_EQ(f.length, 32);
    EXPECT_GE(f.order, 2);
    EXPECT_LE(f.order, 12);
    // The order ends at the last non-zero index; a trailing zero would cost bits without changing
    // the filter.
    EXPECT_NE(f.coefIndices[f.order], 0);
    EXPECT_EQ(f.parcorCoefs[0], 1.0);
    EXPECT_EQ(f.lpcCoefs[0], 1.0);
    for (int m = f.order + 1; m <= 12; m++) {
        EXPECT_EQ(f.parcorCoefs[m], 0.0) << m;
        EXPECT_EQ(f.coefIndices[m], 0) << m;
    }
    // Region: bands 17..41 at 44100 Hz, lines 96..735.
    for (int k = 0; k < 96; k++) EXPECT_EQ(fixture[k], original[k]) << k;
    for (int k = 736; k < 1024; k++) EXPECT_EQ(fixture[k], original[k]) << k;
    // A cosine across frequency is almost perfectly predictable; the 4-bit
    // coefficients still leave a residual more than 13 dB down.
    EXPECT_LT(energy(fixture.data(), 96, 736), 0.05 * energy(original.data(), 96, 736));
}

TEST(TnsEncode, FilterIsTheQuantizedLatticeAndFilteredRegionMatchesIt) {
    // Noise shaped across frequency by x[i] = 0.8 x[i-1] + w[i]: gain about 2.8.
    TnsState tns = lcState44k();
    testsig::Noise noise(21);
    std::vector<double> fixture(1024);
    double prev = 0;
    // Each sample feeds the next through prev, which gives the spectrum its correlation across
    // frequency. White noise would get no filter, as the test of cases without filter shows.
    for (int k = 0; k < 1024; k++) fixture[k] = prev = 0.8 * prev + 500 * noise.next();
    const std::vector<double> original = fixture;
    TnsEncode(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
              fixture.data());
    ASSERT_EQ(tns.tnsDataPresent, 1);
    const TnsFilterData &f = tns.windows[0].filters[0];

    // Indices are the quantized reflection coefficients of the region.
    const std::vector<double> k = reflectionByNormalEquations(original.data() + 96, 640, 12);
    // Checks the reference solver against the known signal before it is used to judge the encoder.
    // The sign is negative because the error filter is x[i] - 0.8 x[i-1]. Quantized, -0.8 becomes
    // index -4 and dequantizes to about -0.674.
    EXPECT_NEAR(k[1], -0.8, 0.1);
    int expectedOrder = 0;
    for (int m = 1; m <= 12; m++) {
        double d;
        const int index = tnsQuantizeReflection(k[m], &d);
        // Keeps the position of the last non-zero index, so zeros between non-zero ones still
        // count towards the order.
        if (index != 0) expectedOrder = m;
        if (m <= f.order) {
            EXPECT_EQ(f.coefIndices[m], index) << m;
            EXPECT_DOUBLE_EQ(f.parcorCoefs[m], d) << m;
        }
    }
    EXPECT_EQ(f.order, expectedOrder);

    // The filtered region is the lattice filter of the dequantized
    // coefficients, and equals the direct form with the stored lpcCoefs.
    const std::vector<double> region(original.begin() + 96, original.begin() + 736);
    // Uses the dequantized coefficients, not the exact ones: the decoder only has the indices, so
    // filtering with exact values could not be undone.
    const std::vector<double> lattice = latticeAnalysis(region, f.parcorCoefs, f.order);
    for (int i = 0; i < 640; i++) {
        double direct = region[i];
        for (int m = 1; m <= std::min(f.order, i); m++) direct += f.lpcCoefs[m] * region[i - m];
        EXPECT_NEAR(fixture[96 + i], lattice[i], 1e-9 * (1 + std::fabs(lattice[i]))) << i;
        EXPECT_NEAR(fixture[96 + i], direct, 1e-9 * (1 + std::fabs(direct))) << i;
    }
}

TEST(TnsEncode, CasesWithoutFilter) {
    struct Case {
        const char *name;
        std::vector<double> spectrum;
    };
    std::vector<double> zeroRegion = clickSpectrum(100, 500.0);
    // Leaves energy on both sides of the region, so an encoder that measured the whole spectrum
    // would find a filter here and fail.
    for (int k = 96; k < 736; k++) zeroRegion[k] = 0.0;
    const Case cases[] = {
        {"all zero", std::vector<double>(1024, 0.0)},
        {"zero throughout the region", zeroRegion},
        {"white noise", testsig::noise(1024, 3000, 5)},
        {"other white noise", testsig::noise(1024, 10, 77)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TnsState tns = lcState44k();
        tns.tnsDataPresent = 1; // stale value of the last frame
        std::vector<double> fixture = c.spectrum;
        TnsEncode(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
                  fixture.data());
        EXPECT_EQ(tns.tnsDataPresent, 0);
        EXPECT_EQ(tns.windows[0].numFilters, 0);
        // Compares exactly: without a filter the spectrum must not be rewritten at all, not even
        // with rounding differences.
        EXPECT_EQ(fixture, c.spectrum);
    }
}

TEST(TnsEncode, ShortBlocksOnlyClearThePresenceFlag) {
    TnsState tns = lcState44k();
    tns.tnsDataPresent = 1;
    tns.windows[0].numFilters = 1;
    tns.windows[0].filters[0].order = 3;
    tns.windows[3].numFilters = 1;
    // Copied after the stale filter data is set, so the bytewise comparison requires that data to
    // survive and allows only the flag to change.
    TnsState expected = tns;
    expected.tnsDataPresent = 0;
    std::vector<double> fixture = clickSpectrum(300, 1000.0);
    const std::vector<double> original = fixture;
    TnsEncode(&tns, kShortBands44k, kShortBands44k, EIGHT_SHORT_SEQUENCE, kShortOffsets44k,
              fixture.data());
    EXPECT_EQ(std::memcmp(&tns, &expected, sizeof tns), 0);
    EXPECT_EQ(fixture, original);
}

TEST(TnsEncode, HigherOrderLimitIsUsedWhenAllowed) {
    // A spectrum with a few resonances across frequency needs more than 12
    // coefficients; the Main limit of 20 lets the filter grow.
    testsig::Noise noise(8);
    std::vector<double> fixture(1024);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0, v1 = 0, v2 = 0;
    for (int k = 0; k < 1024; k++) {
        // Three two-pole sections in cascade, with pole radii 0.9, 0.9 and 0.95 (0.81 = 0.9
        // squared, 0.9025 = 0.95 squared) at angles 0.3, 1.3 and 2.4. Together they form an
        // all-pole model of order 6, hence the lower bound of 6 on the order.
        const double w = 100 * noise.next();
        const double y = w + 1.8 * std::cos(0.3) * y1 - 0.81 * y2;
        const double z = y + 1.8 * std::cos(1.3) * z1 - 0.81 * z2;
        const double v = z + 1.9 * std::cos(2.4) * v1 - 0.9025 * v2;
        // The older value of each pair must be overwritten first; in the other order both would
        // hold the current sample.
        y2 = y1, y1 = y, z2 = z1, z1 = z, v2 = v1, v1 = v;
        fixture[k] = v;
    }
    for (int limit : {12, 20}) {
        SCOPED_TRACE(limit);
        TnsState tns = lcState44k();
        tns.maxOrderLong = limit;
        std::vector<double> s = fixture;
        TnsEncode(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
                  s.data());
        ASSERT_EQ(tns.tnsDataPresent, 1);
        EXPECT_LE(tns.windows[0].filters[0].order, limit);
        EXPECT_GE(tns.windows[0].filters[0].order, 6);
    }
}

TEST(TnsRegion, LongBlockRegionAndLengthAt44100) {
    // Mark every line with its index; an order-1 filter with a[1] = 1 makes
    // y[i] = x[i] + x[i-1] inside the region, so the region's edges show.
    TnsState tns = lcState44k();
    tns.tnsDataPresent = 1;
    tns.windows[0].numFilters = 1;
    TnsFilterData &f = tns.windows[0].filters[0];
    f.order = 1;
    f.lpcCoefs[0] = 1.0;
    f.lpcCoefs[1] = 1.0;
    std::vector<double> fixture(1024);
    for (int k = 0; k < 1024; k++) fixture[k] = k;
    TnsEncodeFilterOnly(&tns, 49, 49, ONLY_LONG_SEQUENCE, kLongOffsets44k, fixture.data());
    for (int k = 0; k < 1024; k++) {
        const double expected = (k > 96 && k < 736) ? 2.0 * k - 1 : k;
        EXPECT_EQ(fixture[k], expected) << k;
    }
    // And the same region as TnsEncode reports it: length 32 from band 49.
    TnsState enc = lcState44k();
    std::vector<double> click = clickSpectrum(700, 100.0);
    TnsEncode(&enc, 49, 49, ONLY_LONG_SEQUENCE, kLongOffsets44k, click.data());
    ASSERT_EQ(enc.tnsDataPresent, 1);
    EXPECT_EQ(enc.windows[0].filters[0].length, 32);
    EXPECT_EQ(49 - enc.windows[0].filters[0].length, 17);
}

TEST(TnsFilterOnly, DecodeUndoesEncode) {
    struct Case {
        const char *name;
        int blockType;
        int direction;
        int order;
    };
    const Case cases[] = {
        {"long upward", ONLY_LONG_SEQUENCE, 0, 12},
        {"long downward", LONG_START_SEQUENCE, 1, 7},
        {"stop window order 20", LONG_STOP_SEQUENCE, 0, 20},
        {"short windows upward", EIGHT_SHORT_SEQUENCE, 0, 7},
        {"short windows downward", EIGHT_SHORT_SEQUENCE, 1, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool isShort = c.blockType == EIGHT_SHORT_SEQUENCE;
        TnsState tns = lcState44k();
        tns.tnsDataPresent = 1;
        testsig::Noise noise(c.order * 13 + c.direction);
        // All eight windows are filled for every case, so the short cases give each active window
        // its own filter.
        for (int w = 0; w < 8; w++) {
            // Windows 2 and 5 carry no filter.
            tns.windows[w].numFilters = (w == 2 || w == 5) ? 0 : 1;
            TnsFilterData &f = tns.windows[w].filters[0];
            f.order = c.order;
            f.direction = c.direction;
            double k[21] = {1.0};
            for (int m = 1; m <= c.order; m++) {
                double d;
                // Going through the quantizer bounds every coefficient below 1 in magnitude, which
                // keeps the all-pole inverse stable. Raw values close to 1 could let rounding
                // errors grow past the tolerance.
                tnsQuantizeReflection(0.9 * noise.next(), &d);
                k[m] = d;
            }
            // Direct form by the step-up rule.
            double a[21] = {1.0}, b[21];
            for (int m = 1; m <= c.order; m++) {
                for (int j = 1; j < m; j++) b[j] = a[j] + k[m] * a[m - j];
                for (int j = 1; j < m; j++) a[j] = b[j];
                a[m] = k[m];
            }
            // Copies 21 doubles, so lpcCoefs must have room for the leading 1 and 20 coefficients.
            // Entries above the order are zero.
            std::memcpy(f.lpcCoefs, a, sizeof a);
        }
        std::vector<double> fixture = testsig::noise(1024, 1000, 3);
        const std::vector<double> original = fixture;
        const int *offsets = isShort ? kShortOffsets44k : kLongOffsets44k;
        const int bands = isShort ? kShortBands44k : kLongBands44k;
        TnsEncodeFilterOnly(&tns, bands, bands, c.blockType, offsets, fixture.data());
        int changed = 0;
        for (int k = 0; k < 1024; k++) changed += fixture[k] != original[k];
        // Guards against a pass in which neither call does anything. The long region has 640
        // lines; in the short case six windows are active and must change more than 100 lines each
        // on average.
        EXPECT_GT(changed, isShort ? 6 * 100 : 600);
        if (isShort) {
            for (int w : {2, 5})
                for (int k = 0; k < 128; k++)
                    EXPECT_EQ(fixture[128 * w + k], original[128 * w + k]);
            for (int w = 0; w < 8; w++)
                for (int k = 0; k < 12; k++) // below start band 3
                    EXPECT_EQ(fixture[128 * w + k], original[128 * w + k]);
        }
        // Needs the same state, band counts and block type as the encoding call, since region and
        // direction are derived from them again.
        TnsDecodeFilterOnly(&tns, bands, bands, c.blockType, offsets, fixture.data());
        for (int k = 0; k < 1024; k++)
            EXPECT_NEAR(fixture[k], original[k], 1e-6 * (1 + std::fabs(original[k]))) << k;
    }
}

TEST(TnsFilterOnly, NothingHappensWithoutTnsData) {
    TnsState tns = lcState44k();
    tns.tnsDataPresent = 0;
    // A usable filter is loaded on purpose, so the presence flag is the only thing that keeps the
    // two calls from changing the spectrum.
    tns.windows[0].numFilters = 1;
    tns.windows[0].filters[0].order = 1;
    tns.windows[0].filters[0].lpcCoefs[1] = 0.5;
    std::vector<double> fixture = testsig::noise(1024, 1000, 4);
    const std::vector<double> original = fixture;
    const TnsState before = tns;
    TnsEncodeFilterOnly(&tns, 49, 49, ONLY_LONG_SEQUENCE, kLongOffsets44k, fixture.data());
    TnsDecodeFilterOnly(&tns, 49, 49, ONLY_LONG_SEQUENCE, kLongOffsets44k, fixture.data());
    EXPECT_EQ(fixture, original);
    EXPECT_EQ(std::memcmp(&tns, &before, sizeof tns), 0);
}

// The region filtered by TnsEncode is the one a decoder unfilters from the
// transmitted length and max_sfb: completely while max_sfb reaches the top of
// the region, and below max_sfb when the quantizer trims the band count. The
// encoder's own inverse (with the trimmed band count) agrees with the decoder.
TEST(TnsDecoderAgreement, DecoderUnfiltersTheEncodedRegion) {
    // The values cover three situations: 49, 45 and 42 leave the region whole, 41 and 30 cut its
    // top, and 17 and 10 leave nothing of it, since it starts at band 17.
    for (int maxSfb : {49, 45, 42, 41, 30, 17, 10}) {
        SCOPED_TRACE(maxSfb);
        TnsState tns = lcState44k();
        std::vector<double> fixture = clickSpectrum(450, 2000.0);
        testsig::Noise noise(maxSfb);
        for (double &v : fixture) v += 20 * noise.next();
        const std::vector<double> original = fixture;
        TnsEncode(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
                  fixture.data());
        ASSERT_EQ(tns.tnsDataPresent, 1);
        // Lines above max_sfb are not transmitted: a decoder sees zeros.
        for (int k = kLongOffsets44k[maxSfb]; k < 1024; k++) fixture[k] = 0.0;

        std::vector<double> decoded = fixture;
        decoderUnfilter(tns, kLongBands44k, 42, maxSfb, kLongOffsets44k, decoded.data());
        std::vector<double> local = fixture;
        // The band count passed here is maxSfb, while the stored length was counted from 49. For
        // maxSfb = 30, counting 32 bands down would start at band 0 instead of 17 and break the
        // agreement with the decoder.
        TnsDecodeFilterOnly(&tns, maxSfb, maxSfb, ONLY_LONG_SEQUENCE, kLongOffsets44k,
                            local.data());
        for (int k = 0; k < 1024; k++) {
            EXPECT_NEAR(local[k], decoded[k], 1e-6 * (1 + std::fabs(decoded[k]))) << k;
            // Lines below max_sfb come back although those above were zeroed, because the upward
            // filter makes each line depend only on lower ones. Above max_sfb the result must be
            // exactly zero: a filter that ran past the cut would ring into those lines.
            if (k < kLongOffsets44k[maxSfb])
                EXPECT_NEAR(decoded[k], original[k], 1e-6 * (1 + std::fabs(original[k]))) << k;
            else
                EXPECT_EQ(decoded[k], 0.0) << k;
        }
    }
}

} // namespace
