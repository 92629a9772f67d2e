// Cross-correlation through the FFT against the direct sums in long double,
// on signals of every length the transform can take without wrapping
// around, and the lengths it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/cross_correlation.h"
#include "support/signals.h"

namespace {

// r[m] = sum_j a[j] b[j + m], zero outside the given samples.
std::vector<long double> directCorrelation(const std::vector<double> &a,
                                           const std::vector<double> &b, int count) {
    std::vector<long double> r(count);
    for (int m = 0; m < count; m++)
        for (size_t j = 0; j < a.size() && j + m < b.size(); j++)
            r[m] += static_cast<long double>(a[j]) * b[j + m];
    return r;
}

double norm(const std::vector<double> &x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum);
}

struct Case {
    const char *name;
    int log2Length, aLength, bLength, count;
};

// The last lag reaches the end of the transform in "full" cases: a's last
// sample then meets b's sample n - 1.
const Case kCases[] = {
    {"ltp search", 12, 2048, 3072, 2049},
    {"b fills the transform", 12, 1024, 4096, 3073},
    {"short a, every lag", 8, 1, 256, 256},
    {"short b", 10, 700, 10, 325},
    {"one lag", 6, 64, 64, 1},
    {"smallest transform", 2, 2, 4, 3},
};

TEST(CrossCorrelation, MatchesDirectSumsUpToTheLastLagThatDoesNotWrap) {
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.name);
        CrossCorrelator *correlator = crossCorrelatorCreate(c.log2Length);
        ASSERT_NE(correlator, nullptr);
        ASSERT_EQ(crossCorrelatorLength(correlator), 1 << c.log2Length);
        // b carries a copy of a at lag 5 (when it fits), so one lag stands
        // out, on top of noise.
        const std::vector<double> a = testsig::noise(c.aLength, 20000.0, 3);
        std::vector<double> b = testsig::noise(c.bLength, 300.0, 4);
        for (int j = 0; j < c.aLength && j + 5 < c.bLength; j++) b[j + 5] += a[j];
        std::vector<double> r(c.count + 1, 99.0);
        ASSERT_TRUE(crossCorrelate(correlator, a.data(), c.aLength, b.data(), c.bLength, r.data(),
                                   c.count));
        const std::vector<long double> expected = directCorrelation(a, b, c.count);
        const double tolerance = 1e-13 * norm(a) * norm(b);
        for (int m = 0; m < c.count; m++)
            ASSERT_NEAR(r[m], static_cast<double>(expected[m]), tolerance) << m;
        EXPECT_EQ(r[c.count], 99.0); // nothing written beyond count
        crossCorrelatorDestroy(correlator);
    }
}

TEST(CrossCorrelation, RefusesLengthsThatWouldWrapAround) {
    CrossCorrelator *correlator = crossCorrelatorCreate(6); // 64 points
    ASSERT_NE(correlator, nullptr);
    const std::vector<double> a(64, 1.0), b(65, 1.0);
    std::vector<double> r(64, 5.0);
    EXPECT_FALSE(crossCorrelate(correlator, a.data(), 32, b.data(), 64, r.data(), 34));
    EXPECT_FALSE(crossCorrelate(correlator, a.data(), 32, b.data(), 65, r.data(), 10));
    EXPECT_FALSE(crossCorrelate(correlator, a.data(), -1, b.data(), 10, r.data(), 10));
    EXPECT_EQ(r, std::vector<double>(64, 5.0));
    // The limit itself is accepted: 32 + 33 - 1 = 64. All ones: r[m] counts
    // the overlapping samples.
    ASSERT_TRUE(crossCorrelate(correlator, a.data(), 32, b.data(), 64, r.data(), 33));
    for (int m = 0; m < 33; m++) EXPECT_NEAR(r[m], 32.0, 1e-12) << m;
    crossCorrelatorDestroy(correlator);
    EXPECT_EQ(crossCorrelatorCreate(40), nullptr);
    crossCorrelatorDestroy(nullptr);
}

} // namespace
