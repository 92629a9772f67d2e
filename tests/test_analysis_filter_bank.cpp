// Filter bank: window tables, MDCT and inverse MDCT against their cosine
// sums, windowing of the four block types, perfect reconstruction, and band
// limiting.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "analysis/fft.h"
#include "analysis/filter_bank.h"
#include "core/encoder_instance.h"
#include "support/signals.h"

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

// cos(2 pi/N (n + n0)(k + 1/2)) with n0 = (N/2 + 1)/2, through an exact
// integer phase: (2n + N/2 + 1)(2k + 1) / (4N) turns.
class MdctKernel {
public:
    explicit MdctKernel(int N) : N_(N), table_(4 * N) {
        // One full turn in 4N steps, so each phase hits an entry exactly and no angle is rounded
        // per call.
        for (int i = 0; i < 4 * N; i++) table_[i] = std::cos(2 * kPiL * i / (4 * N));
    }
    long double operator()(int n, int k) const {
        // For N = 256 and n = k = 0 the phase is 129 of 1024 steps. For N = 2048, n = 2047 and k =
        // 1023 the product is 10478593, which wraps to entry 1025.
        const long long phase = static_cast<long long>(2 * n + N_ / 2 + 1) * (2 * k + 1);
        return table_[phase % (4 * N_)];
    }

private:
    int N_;
    std::vector<long double> table_;
};

// X[k] = 2 sum_n z[n] cos(...), k < N/2.
std::vector<double> directMdct(const double *z, int N) {
    const MdctKernel kernel(N);
    std::vector<double> X(N / 2);
    for (int k = 0; k < N / 2; k++) {
        long double sum = 0;
        for (int n = 0; n < N; n++) sum += z[n] * kernel(n, k);
        X[k] = static_cast<double>(2 * sum);
    }
    return X;
}

// x[n] = 8/N^2 sum_k X[k] cos(...), n < N.
std::vector<double> directImdct(const double *X, int N) {
    const MdctKernel kernel(N);
    std::vector<double> x(N);
    for (int n = 0; n < N; n++) {
        long double sum = 0;
        for (int k = 0; k < N / 2; k++) sum += X[k] * kernel(n, k);
        // With the factor 2 of directMdct, overlapping two windowed frames brings a block back at
        // 4 / N: 1/512 for N = 2048 and 1/64 for N = 256. The reconstruction tests expect these
        // scales.
        x[n] = static_cast<double>(sum * 8 / (static_cast<long double>(N) * N));
    }
    return x;
}

double rmsOf(const std::vector<double> &v) {
    double sum = 0;
    for (double a : v) sum += a * a;
    return std::sqrt(sum / static_cast<double>(v.size()));
}

// The MDCT and its inverse against the long double sums: within this
// fraction of the output's RMS (double rounding through the FFT leaves
// errors near 1e-15; a wrong rotation or index shows at 1e-3 or more).
constexpr double kTransformTolerance = 1e-12;

// Rising half of the sine window, from its definition.
double sineRise(int i, int N) {
    // The half-sample offset makes the squares of entries i and N/2 - 1 - i add up to 1, as sine
    // and cosine of the same angle.
    return std::sin(M_PI * (i + 0.5) / N);
}

// Rising half of the Kaiser-Bessel-derived window of ISO/IEC 13818-7, with
// the library's Bessel function.
std::vector<double> referenceKbd(int N, double alpha) {
    // The kernel has one more entry than the output. total includes it and running does not reach
    // it, so every result stays below 1.
    std::vector<double> kernel(N / 2 + 1), out(N / 2);
    double total = 0;
    for (int n = 0; n <= N / 2; n++) {
        // u runs from -1 to 1 exactly, so the root has a zero argument at both ends and not a
        // negative one.
        const double u = 4.0 * n / N - 1.0;
        kernel[n] = std::cyl_bessel_i(0.0, M_PI * alpha * std::sqrt(1.0 - u * u));
        total += kernel[n];
    }
    double running = 0;
    for (int n = 0; n < N / 2; n++) {
        running += kernel[n];
        out[n] = std::sqrt(running / total);
    }
    return out;
}

// Runs every test on a fresh two-channel instance, with sine and KBD references computed apart
// from the filter bank. Tests choose block type and window shapes on channel 0 through coder().
// FilterBank takes its overlap buffer and mode as arguments: mode 0 joins the buffer with 1024 new
// samples, mode 1 reads 2048 samples at once.
class FilterBankTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Zeroed memory starts all pointers as null and both window shapes as 0, the sine shape.
        inst_ = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        inst_->channelCount = 2;
        inst_->sampleRate = 44100;
        fft_initialize(&inst_->fftTables);
        FilterBankInit(inst_);
    }
    void TearDown() override {
        // The tables belong to the instance, so they are released before the instance's memory.
        FilterBankEnd(inst_);
        fft_terminate(&inst_->fftTables);
        std::free(inst_);
    }

    ChannelCoder &coder() { return inst_->coders[0]; }

    // Expected windowed frame for a long block type, built from the window
    // definitions (sine or KBD halves).
    std::vector<double> windowLongFrame(const std::vector<double> &x, int blockType, int riseShape,
                                        int fallShape) {
        auto rise = [&](int i, int N) {
            return riseShape ? (N == 2048 ? kbdLong_[i] : kbdShort_[i]) : sineRise(i, N);
        };
        auto fall = [&](int i, int N) { // i counts down from the peak
            return fallShape ? (N == 2048 ? kbdLong_[i] : kbdShort_[i]) : sineRise(i, N);
        };
        std::vector<double> y(2048, 0.0);
        for (int n = 0; n < 2048; n++) {
            double w = 0;
            if (n < 1024) {
                // Rise of the start type equals that of a plain long frame. The stop type is 0
                // below 448, climbs over 128 samples with the short window and stays at 1 from
                // 576.
                if (blockType == ONLY_LONG_SEQUENCE || blockType == LONG_START_SEQUENCE)
                    w = rise(n, 2048);
                else if (n >= 576)
                    w = 1;
                else if (n >= 448)
                    w = rise(n - 448, 256);
            } else {
                // Mirror image of the rise: the start type holds 1 to 1471, falls with the short
                // window and is 0 from 1600. Sample 1472 uses entry 127, sample 1599 entry 0.
                if (blockType == ONLY_LONG_SEQUENCE || blockType == LONG_STOP_SEQUENCE)
                    w = fall(2047 - n, 2048);
                else if (n < 1472)
                    w = 1;
                else if (n < 1600)
                    w = fall(1599 - n, 256);
            }
            y[n] = x[n] * w;
        }
        return y;
    }

    EncoderInstance *inst_ = nullptr;
    const std::vector<double> kbdLong_ = referenceKbd(2048, 4.0);
    const std::vector<double> kbdShort_ = referenceKbd(256, 6.0);
};

TEST_F(FilterBankTest, InitAllocatesBuffersOfPresentChannelsOnly) {
    for (int ch = 0; ch < 2; ch++) {
        ASSERT_NE(inst_->spectrum[ch], nullptr);
        ASSERT_NE(inst_->overlap[ch], nullptr);
        // A zero overlap makes the first frame follow silence.
        for (int i = 0; i < 1024; i++) ASSERT_EQ(inst_->overlap[ch][i], 0.0);
        inst_->spectrum[ch][2047] = 1.0; // all 2048 entries are usable
    }
    for (int ch = 2; ch < kMaxChannels; ch++) {
        EXPECT_EQ(inst_->spectrum[ch], nullptr);
        EXPECT_EQ(inst_->overlap[ch], nullptr);
    }
}

TEST_F(FilterBankTest, EndReleasesAndClearsEverything) {
    FilterBankEnd(inst_);
    EXPECT_EQ(inst_->spectrum[0], nullptr);
    EXPECT_EQ(inst_->overlap[1], nullptr);
    EXPECT_EQ(inst_->sineLongWindow, nullptr);
    EXPECT_EQ(inst_->sineShortWindow, nullptr);
    EXPECT_EQ(inst_->kbdLongWindow, nullptr);
    EXPECT_EQ(inst_->kbdShortWindow, nullptr);
    FilterBankEnd(inst_); // a second release finds nothing left
    // Shows that init works after a release, and gives TearDown buffers to release.
    FilterBankInit(inst_);
}

TEST_F(FilterBankTest, SineTablesFollowTheirDefinition) {
    for (int i = 0; i < 1024; i++)
        EXPECT_NEAR(inst_->sineLongWindow[i], sineRise(i, 2048), 1e-15) << i;
    for (int i = 0; i < 128; i++)
        EXPECT_NEAR(inst_->sineShortWindow[i], sineRise(i, 256), 1e-15) << i;
}

TEST_F(FilterBankTest, KbdTablesMatchReferenceAndReconstruct) {
    struct Case {
        const double *table;
        const std::vector<double> *reference;
        int half;
    };
    for (const Case &c : {Case{inst_->kbdLongWindow, &kbdLong_, 1024},
                          Case{inst_->kbdShortWindow, &kbdShort_, 128}}) {
        SCOPED_TRACE(c.half);
        for (int n = 0; n < c.half; n++) {
            EXPECT_NEAR(c.table[n], (*c.reference)[n], 1e-12) << n;
            // Squares of mirrored entries must add up to 1, or the aliasing of overlapping frames
            // would not cancel at constant gain.
            const double a = c.table[n], b = c.table[c.half - 1 - n];
            EXPECT_NEAR(a * a + b * b, 1.0, 1e-14) << n;
            EXPECT_GT(c.table[n], 0.0);
            EXPECT_LT(c.table[n], 1.0);
            if (n > 0) {
                EXPECT_GT(c.table[n], c.table[n - 1]);
            }
        }
    }
    // A KBD window differs from the sine window.
    EXPECT_GT(std::fabs(inst_->kbdLongWindow[100] - inst_->sineLongWindow[100]), 1e-3);
}

TEST_F(FilterBankTest, MdctMatchesCosineSum) {
    testsig::Noise noise(21);
    for (int N : {256, 2048}) {
        SCOPED_TRACE(N);
        std::vector<double> z(N);
        for (double &v : z) v = 10000.0 * noise.next();
        // The reference comes first because mdct overwrites z with its output.
        const std::vector<double> X = directMdct(z.data(), N);
        mdct(&inst_->fftTables, z.data(), N);
        const double tolerance = kTransformTolerance * rmsOf(X);
        for (int k = 0; k < N / 2; k++) EXPECT_NEAR(z[k], X[k], tolerance) << k;
        // The upper half mirrors the lines with opposite sign.
        for (int j = 0; j < N / 2; j++)
            EXPECT_NEAR(z[N / 2 + j], -X[N / 2 - 1 - j], tolerance) << j;
    }
}

TEST_F(FilterBankTest, InverseMdctMatchesCosineSum) {
    testsig::Noise noise(22);
    for (int N : {256, 2048}) {
        SCOPED_TRACE(N);
        // N / 2 lines go in and N samples come out of the same array, so it is allocated at full
        // length.
        std::vector<double> X(N);
        for (int k = 0; k < N / 2; k++) X[k] = 5000.0 * noise.next();
        const std::vector<double> x = directImdct(X.data(), N);
        imdct(&inst_->fftTables, X.data(), N);
        const double tolerance = kTransformTolerance * rmsOf(x);
        for (int n = 0; n < N; n++) EXPECT_NEAR(X[n], x[n], tolerance) << n;
    }
}

TEST_F(FilterBankTest, ZeroFrameGivesZeroLinesForEveryBlockType) {
    // The fill of 123 shows that zeros are written by the call and not left from before.
    std::vector<double> input(1024, 0.0), out(2048, 123.0);
    for (int type = 0; type < 4; type++) {
        coder().blockType = type;
        FilterBank(inst_, &coder(), input.data(), out.data(), inst_->overlap[0], 0);
        for (int k = 0; k < 1024; k++) ASSERT_EQ(out[k], 0.0) << "type " << type << " line " << k;
    }
}

TEST_F(FilterBankTest, LongImpulseGivesOneCosine) {
    const MdctKernel kernel(2048);
    coder().blockType = ONLY_LONG_SEQUENCE;
    // Both ends, both samples at the peak and one point on each slope.
    for (int m : {0, 300, 1023, 1024, 1500, 2047}) {
        SCOPED_TRACE(m);
        std::vector<double> frame(2048, 0.0), out(2048);
        frame[m] = 1000.0;
        const double w = m < 1024 ? sineRise(m, 2048) : sineRise(2047 - m, 2048);
        // Whole-frame mode needs no overlap buffer, so null is passed.
        FilterBank(inst_, &coder(), frame.data(), out.data(), nullptr, 1);
        for (int k = 0; k < 1024; k++)
            EXPECT_NEAR(out[k], 2.0 * 1000.0 * w * static_cast<double>(kernel(m, k)), 2e-3) << k;
    }
}

// Every block type and shape combination against the direct MDCT of the
// windowed frame, in overlapped mode.
TEST_F(FilterBankTest, LongTypesWindowAndTransform) {
    testsig::Noise noise(31);
    std::vector<double> previous(1024), current(1024);
    for (double &v : previous) v = 8000.0 * noise.next();
    for (double &v : current) v = 8000.0 * noise.next();
    // FilterBank windows the stored block followed by the new one, so the reference frame is
    // joined in the same order.
    std::vector<double> frame(previous);
    frame.insert(frame.end(), current.begin(), current.end());

    struct Case {
        int blockType, riseShape, fallShape;
    };
    for (const Case &c : {Case{0, 0, 0}, Case{0, 1, 0}, Case{0, 0, 1}, Case{1, 0, 0}, Case{1, 1, 1},
                          Case{3, 0, 0}, Case{3, 1, 0}, Case{3, 0, 1}}) {
        SCOPED_TRACE(::testing::Message()
                     << "type " << c.blockType << " shapes " << c.riseShape << c.fallShape);
        coder().blockType = c.blockType;
        // prevWindowShape governs the rising half and windowShape the falling half, so that a fall
        // and the next frame's rise can use the same shape.
        coder().prevWindowShape = c.riseShape;
        coder().windowShape = c.fallShape;
        // Needed for each case, as every call replaces the overlap with the current block.
        std::copy(previous.begin(), previous.end(), inst_->overlap[0]);
        std::vector<double> out(2048);
        FilterBank(inst_, &coder(), current.data(), out.data(), inst_->overlap[0], 0);
        for (int i = 0; i < 1024; i++) ASSERT_EQ(inst_->overlap[0][i], current[i]);

        const std::vector<double> y = windowLongFrame(frame, c.blockType, c.riseShape, c.fallShape);
        const std::vector<double> X = directMdct(y.data(), 2048);
        const double tolerance = kTransformTolerance * rmsOf(X);
        for (int k = 0; k < 1024; k++) ASSERT_NEAR(out[k], X[k], tolerance) << k;
    }
}

TEST_F(FilterBankTest, ShortWindowsUsePreviousShapeOnlyForTheFirstRise) {
    testsig::Noise noise(32);
    std::vector<double> frame(2048);
    for (double &v : frame) v = 8000.0 * noise.next();

    for (int riseShape : {0, 1}) {
        for (int fallShape : {0, 1}) {
            SCOPED_TRACE(::testing::Message() << "shapes " << riseShape << fallShape);
            coder().blockType = EIGHT_SHORT_SEQUENCE;
            coder().prevWindowShape = riseShape;
            coder().windowShape = fallShape;
            std::copy(frame.begin(), frame.begin() + 1024, inst_->overlap[0]);
            std::vector<double> out(2048);
            FilterBank(inst_, &coder(), frame.data() + 1024, out.data(), inst_->overlap[0], 0);

            auto shortRise = [&](int shape, int i) {
                return shape ? kbdShort_[i] : sineRise(i, 256);
            };
            for (int w = 0; w < 8; w++) {
                std::vector<double> y(256);
                // The eight windows start 128 apart, at 448, 576 and on to 1344, so they cover
                // samples 448 to 1599 and each overlaps the next by half.
                const int start = 448 + 128 * w;
                for (int i = 0; i < 128; i++) {
                    // From window 1 on, the rise uses the current shape too, because the window
                    // before it belongs to the same frame.
                    y[i] = frame[start + i] * shortRise(w == 0 ? riseShape : fallShape, i);
                    y[128 + i] = frame[start + 128 + i] * shortRise(fallShape, 127 - i);
                }
                const std::vector<double> X = directMdct(y.data(), 256);
                const double tolerance = kTransformTolerance * rmsOf(X);
                // Lines of window w lie at 128 * w in out, and the tolerance is set per window.
                for (int k = 0; k < 128; k++)
                    ASSERT_NEAR(out[128 * w + k], X[k], tolerance)
                        << "window " << w << " line " << k;
            }
        }
    }
}

TEST_F(FilterBankTest, WholeFrameModeUsesSineAndMatchesOverlappedMode) {
    testsig::Noise noise(33);
    std::vector<double> frame(2048);
    for (double &v : frame) v = 8000.0 * noise.next();
    for (int type = 0; type < 4; type++) {
        SCOPED_TRACE(type);
        coder().blockType = type;
        coder().prevWindowShape = 1; // ignored in whole-frame mode
        coder().windowShape = 1;
        std::vector<double> whole(2048);
        FilterBank(inst_, &coder(), frame.data(), whole.data(), nullptr, 1);

        // Shape 0 selects the sine window, which whole-frame mode uses whatever the shapes say, so
        // the two results can be equal bit for bit.
        coder().prevWindowShape = 0;
        coder().windowShape = 0;
        std::copy(frame.begin(), frame.begin() + 1024, inst_->overlap[0]);
        std::vector<double> overlapped(2048);
        FilterBank(inst_, &coder(), frame.data() + 1024, overlapped.data(), inst_->overlap[0], 0);
        for (int k = 0; k < 1024; k++) ASSERT_EQ(whole[k], overlapped[k]) << k;
    }
}

TEST_F(FilterBankTest, UnknownBlockTypeLeavesOutputButMovesOverlap) {
    std::vector<double> input(1024, 7.0), out(2048, -1.0);
    // Outside the four block types 0 to 3, so no window applies. The overlap must move on
    // regardless, or the next frame would join the wrong block.
    coder().blockType = 4;
    FilterBank(inst_, &coder(), input.data(), out.data(), inst_->overlap[0], 0);
    for (double v : out) ASSERT_EQ(v, -1.0);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(inst_->overlap[0][i], 7.0);
}

// Runs blocks through FilterBank and IFilterBank with the given block type
// per frame; returns the 1024 samples IFilterBank finishes per frame.
std::vector<std::vector<double>>
analyseAndSynthesise(EncoderInstance *inst, const std::vector<std::vector<double>> &blocks,
                     const std::vector<int> &types) {
    ChannelCoder &coder = inst->coders[0];
    // Synthesis has an overlap of its own, apart from inst->overlap, which holds the analysis
    // history. It starts at zero, so the first output has nothing valid to overlap with.
    std::vector<double> synthesisOverlap(1024, 0.0), spectrum(2048);
    std::vector<std::vector<double>> out;
    for (size_t f = 0; f < blocks.size(); f++) {
        coder.blockType = types[f];
        FilterBank(inst, &coder, blocks[f].data(), spectrum.data(), inst->overlap[0], 0);
        std::vector<double> time(1024);
        // Must run before the next frame changes the block type, since analysis and synthesis have
        // to use the same windows. Frame f completes block f - 1.
        IFilterBank(inst, &coder, spectrum.data(), time.data(), synthesisOverlap.data(), 0);
        out.push_back(time);
    }
    return out;
}

std::vector<std::vector<double>> noiseBlocks(int count, uint32_t seed) {
    // One generator runs through all blocks, so they differ and a result shifted by a frame would
    // be caught.
    testsig::Noise noise(seed);
    std::vector<std::vector<double>> blocks(count, std::vector<double>(1024));
    for (auto &block : blocks)
        for (double &v : block) v = 20000.0 * noise.next();
    return blocks;
}

TEST_F(FilterBankTest, LongFramesReconstructDelayedAtOneIn512) {
    const auto blocks = noiseBlocks(6, 41);
    const auto out = analyseAndSynthesise(inst_, blocks, std::vector<int>(6, ONLY_LONG_SEQUENCE));
    // Output 0 is skipped because it belongs to the silence before block 0. Samples reach 20000 /
    // 512, about 39, so 1e-4 is a tight bound.
    for (size_t f = 1; f < blocks.size(); f++)
        for (int i = 0; i < 1024; i++)
            ASSERT_NEAR(out[f][i], blocks[f - 1][i] / 512.0, 1e-4) << "frame " << f << " " << i;
}

TEST_F(FilterBankTest, StartThenStopReconstructsAtOneIn512) {
    const auto blocks = noiseBlocks(6, 42);
    // The short fall at 1472 to 1599 of the start frame covers the same samples as the short rise
    // at 448 to 575 of the stop frame 1024 later, so the pair fits together with no short frame
    // between.
    const std::vector<int> types = {ONLY_LONG_SEQUENCE, ONLY_LONG_SEQUENCE, LONG_START_SEQUENCE,
                                    LONG_STOP_SEQUENCE, ONLY_LONG_SEQUENCE, ONLY_LONG_SEQUENCE};
    const auto out = analyseAndSynthesise(inst_, blocks, types);
    for (size_t f = 1; f < blocks.size(); f++)
        for (int i = 0; i < 1024; i++)
            ASSERT_NEAR(out[f][i], blocks[f - 1][i] / 512.0, 1e-4) << "frame " << f << " " << i;
}

// In long, start, short, short, stop, long, the spans covered only by short
// windows come back at 1/64 and those covered only by long windows at 1/512.
TEST_F(FilterBankTest, ShortFramesReconstructTheirSpanAtOneIn64) {
    const auto blocks = noiseBlocks(7, 43);
    const std::vector<int> types = {ONLY_LONG_SEQUENCE,   LONG_START_SEQUENCE, EIGHT_SHORT_SEQUENCE,
                                    EIGHT_SHORT_SEQUENCE, LONG_STOP_SEQUENCE,  ONLY_LONG_SEQUENCE,
                                    ONLY_LONG_SEQUENCE};
    const auto out = analyseAndSynthesise(inst_, blocks, types);
    // begin is included and end is not. Samples 448 to 575 of frames 2 and 4 are left out, because
    // long and short transforms with different scales overlap there.
    struct Span {
        int frame, begin, end;
        double scale;
    };
    // Output of frame f is block f - 1.
    const Span spans[] = {
        {1, 0, 1024, 1 / 512.0},   // long then start
        {2, 0, 448, 1 / 512.0},    // flat part of the start window
        {2, 576, 1024, 1 / 64.0},  // first short frame
        {3, 0, 1024, 1 / 64.0},    // the junction of two short frames
        {4, 0, 448, 1 / 64.0},     // last short frame
        {4, 576, 1024, 1 / 512.0}, // flat part of the stop window
        {5, 0, 1024, 1 / 512.0},   {6, 0, 1024, 1 / 512.0},
    };
    for (const Span &s : spans)
        for (int i = s.begin; i < s.end; i++)
            ASSERT_NEAR(out[s.frame][i], blocks[s.frame - 1][i] * s.scale, 1e-4)
                << "frame " << s.frame << " " << i;
}

TEST_F(FilterBankTest, WholeFrameInverseOverlapsToTheInput) {
    // Two frames half a frame apart, each analysed and synthesised whole;
    // their overlapping halves add up to the shared block at 1/512.
    const auto blocks = noiseBlocks(3, 44);
    coder().blockType = ONLY_LONG_SEQUENCE;
    std::vector<double> first(blocks[0]), second(blocks[1]);
    first.insert(first.end(), blocks[1].begin(), blocks[1].end());
    second.insert(second.end(), blocks[2].begin(), blocks[2].end());
    // The fill of 5 shows that whole-frame mode does not write the overlap buffer it is given.
    std::vector<double> spectrum(2048), a(2048), b(2048), untouched(1024, 5.0);
    FilterBank(inst_, &coder(), first.data(), spectrum.data(), nullptr, 1);
    IFilterBank(inst_, &coder(), spectrum.data(), a.data(), untouched.data(), 1);
    FilterBank(inst_, &coder(), second.data(), spectrum.data(), nullptr, 1);
    IFilterBank(inst_, &coder(), spectrum.data(), b.data(), untouched.data(), 1);
    // Each frame alone carries aliasing in its halves, with opposite sign in the shared block, so
    // it vanishes in the sum.
    for (int i = 0; i < 1024; i++) ASSERT_NEAR(a[1024 + i] + b[i], blocks[1][i] / 512.0, 1e-4) << i;
    for (double v : untouched) ASSERT_EQ(v, 5.0);
}

// One cut: the lines from firstCleared up to lineCount must become 0, those below must stay.
struct CutCase {
    int sampleRate, bandWidth, lineCount, firstCleared;
};

class SpecFilterTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(SpecFilterTest, ClearsFromTheCutLine) {
    const CutCase c = GetParam();
    // Four entries past lineCount act as a guard against writes beyond the end.
    std::vector<double> spectrum(c.lineCount + 4, 1.0);
    specFilter(spectrum.data(), c.sampleRate, c.bandWidth, c.lineCount);
    for (int i = 0; i < c.lineCount; i++)
        EXPECT_EQ(spectrum[i], i < c.firstCleared ? 1.0 : 0.0) << i;
    for (int i = c.lineCount; i < c.lineCount + 4; i++) EXPECT_EQ(spectrum[i], 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SpecFilterTest,
    ::testing::Values(CutCase{44100, 16000, 1024, 744}, CutCase{44100, 16000, 128, 93},
                      CutCase{48000, 16000, 1024, 683}, CutCase{48000, 16000, 128, 86},
                      CutCase{44100, 22050, 1024, 1024}, CutCase{44100, 30000, 128, 128},
                      CutCase{8000, 4000, 1024, 1024}, CutCase{44100, 0, 1024, 1},
                      CutCase{44100, 0, 128, 1},
                      // Out-of-range arguments stay inside the array.
                      CutCase{44100, -30000, 1024, 0}, CutCase{1, 16000, 1024, 1024},
                      CutCase{0, 16000, 128, 128}));

} // namespace
