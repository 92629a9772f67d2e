// Backward-adaptive prediction: convergence on steady tones, the reset cycle,
// short-window frames, channel pairs, and agreement with a decoder that runs
// the same predictors from the transmitted flags alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/channel_coder.h"
#include "core/channel_element.h"
#include "nuboenc.h"
#include "support/signals.h"

namespace {

// Long band widths at 44100 Hz; 40 bands may use prediction there.
const int kWidths44k[51] = {4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  8,  8,  8,  8,  8,  8,  8,
                            12, 12, 12, 12, 16, 16, 20, 20, 24, 24, 28, 28, 32, 32, 32, 32, 32,
                            32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 96, 0,  0,  0};
constexpr int kPredBands = 40;

int bandStart(int b) {
    int s = 0;
    for (int i = 0; i < b; i++) s += kWidths44k[i];
    return s;
}

// ---- A decoder's predictor, written from the decoder's procedure: for every
// line of the prediction bands, predict from the current state, add the
// prediction where the band's flag is set, update the state with the
// reconstructed value; then reset the signalled group. Single precision, with
// the state kept as 16-bit floats.

uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
float trunc16(float f) {
    return fromBits(bits(f) & 0xFFFF0000u);
}
float round16(float f) {
    return fromBits((bits(f) + 0x8000u) & 0xFFFF0000u);
}
float even16(float f) {
    const uint32_t u = bits(f);
    return fromBits((u + 0x7FFFu + ((u >> 16) & 1u)) & 0xFFFF0000u);
}

struct DecoderLine {
    float r0 = 0, r1 = 0, cor0 = 0, cor1 = 0, var0 = 1, var1 = 1;
};

struct DecoderPredictor {
    std::vector<DecoderLine> lines = std::vector<DecoderLine>(1024);
    bool initialised = false;

    void resetAll() {
        for (auto &l : lines) l = DecoderLine{};
    }
    // Decodes one long frame in place: coefs holds the transmitted residual.
    void longFrame(double *coefs, int present, const int *used, int resetGroup) {
        if (!initialised) resetAll();
        initialised = true;
        const float a = 0.953125f, alpha = 0.90625f;
        for (int b = 0; b < kPredBands; b++) {
            for (int k = bandStart(b); k < bandStart(b + 1); k++) {
                DecoderLine &s = lines[k];
                const float k1 = s.var0 > 1 ? s.cor0 * even16(a / s.var0) : 0;
                const float k2 = s.var1 > 1 ? s.cor1 * even16(a / s.var1) : 0;
                const float pv = round16(k1 * s.r0 + k2 * s.r1);
                float coef = static_cast<float>(coefs[k]);
                if (present && used[b]) coef += pv;
                coefs[k] = coef;
                const float e0 = coef;
                const float e1 = e0 - k1 * s.r0;
                s.cor1 = trunc16(alpha * s.cor1 + s.r1 * e1);
                s.var1 = trunc16(alpha * s.var1 + 0.5f * (s.r1 * s.r1 + e1 * e1));
                s.cor0 = trunc16(alpha * s.cor0 + s.r0 * e0);
                s.var0 = trunc16(alpha * s.var0 + 0.5f * (s.r0 * s.r0 + e0 * e0));
                s.r1 = trunc16(a * (s.r0 - k1 * e0));
                s.r0 = trunc16(a * e0);
            }
        }
        if (present && resetGroup > 0)
            for (int k = resetGroup - 1; k < 1024; k += 30) lines[k] = DecoderLine{};
    }
    void shortFrame() {
        initialised = true;
        resetAll();
    }
};

// ---- Encoder-side fixture: coders and elements of a few channels.

struct Channels {
    explicit Channels(int n) : count(n), elements(n) {
        coders.reset(static_cast<ChannelCoder *>(std::calloc(n, sizeof(ChannelCoder))));
        requantized.assign(n, std::vector<double>(1024, 0.0));
        for (int i = 0; i < n; i++) {
            elements[i].present = 1;
            coder(i).pred.maxPredBands = kPredBands;
            coder(i).requantized = requantized[i].data();
        }
    }
    ChannelCoder &coder(int i) { return coders.get()[i]; }
    PredictorState &pred(int i) { return coder(i).pred; }
    void makePair(int lead, int second, int commonWindow) {
        elements[lead].cpe = elements[second].cpe = 1;
        elements[lead].leading = 1;
        elements[lead].partner = second;
        elements[second].partner = lead;
        elements[lead].commonWindow = commonWindow;
    }
    // Codes one frame of channel i; the reconstruction is lossless (the
    // residual itself), as a perfect quantizer would give it.
    void code(int i, double *spectrum, int blockType = ONLY_LONG_SEQUENCE) {
        PredCalcPrediction(spectrum, requantized[i].data(), blockType, kPredBands, kWidths44k,
                           coders.get(), elements.data(), i);
        if (blockType == EIGHT_SHORT_SEQUENCE)
            std::fill(requantized[i].begin(), requantized[i].end(), 0.0);
        else
            std::copy(spectrum, spectrum + 1024, requantized[i].begin());
    }
    struct Free {
        void operator()(ChannelCoder *p) const { std::free(p); }
    };
    int count;
    std::unique_ptr<ChannelCoder, Free> coders;
    std::vector<ChannelElement> elements;
    std::vector<std::vector<double>> requantized;
};

// Per line, a sinusoid across frames (what a steady tone gives each MDCT
// line), in bands [firstBand, endBand).
std::vector<double> toneFrame(int frame, int firstBand, int endBand, double amplitude,
                              double step = 0.9) {
    std::vector<double> x(1024, 0.0);
    for (int k = bandStart(firstBand); k < bandStart(endBand); k++)
        x[k] = amplitude * (1 + 0.001 * k) * std::cos(step * frame + 0.37 * k);
    return x;
}

double energy(const std::vector<double> &x, int first, int end) {
    double e = 0;
    for (int k = first; k < end; k++) e += x[k] * x[k];
    return e;
}

// Encoder state after an update equals the decoder's after the same frame.
void expectSameState(const PredictorState &enc, const DecoderPredictor &dec) {
    int mismatches = 0;
    for (int k = 0; k < bandStart(kPredBands); k++) {
        const DecoderLine &d = dec.lines[k];
        mismatches += static_cast<float>(enc.r0[k]) != d.r0 ||
                      static_cast<float>(enc.r1[k]) != d.r1 ||
                      static_cast<float>(enc.corr0[k]) != d.cor0 ||
                      static_cast<float>(enc.corr1[k]) != d.cor1 ||
                      static_cast<float>(enc.energy0[k]) != d.var0 ||
                      static_cast<float>(enc.energy1[k]) != d.var1;
    }
    EXPECT_EQ(mismatches, 0);
}

// The decoder works in single precision: equal up to float rounding at the
// signal's level.
void expectReconstructed(const std::vector<double> &decoded, const std::vector<double> &original) {
    for (int k = 0; k < bandStart(kPredBands); k++)
        ASSERT_NEAR(decoded[k], original[k], 1e-3 + 1e-6 * std::fabs(original[k])) << k;
}

TEST(Prediction, SteadyToneConvergesAndDecoderFollows) {
    Channels ch(1);
    DecoderPredictor dec;
    int firstPresent = -1;
    for (int t = 0; t < 60; t++) {
        const std::vector<double> original = toneFrame(t, 5, 16, 2000.0);
        std::vector<double> x = original;
        ch.code(0, x.data());
        const PredictorState &st = ch.pred(0);
        if (t > 0) expectSameState(st, dec); // both updated with frame t-1

        if (t == 0) {
            for (int k = 0; k < 1024; k++) EXPECT_EQ(st.predicted[k], 0.0);
            EXPECT_EQ(st.predictionPresent, 0);
            EXPECT_EQ(x, original);
        }
        if (st.predictionPresent && firstPresent < 0) firstPresent = t;
        // Whatever was subtracted is recorded in predicted[].
        for (int k = 0; k < 1024; k++) ASSERT_EQ(x[k], original[k] - st.predicted[k]) << k;

        std::vector<double> decoded = x;
        dec.longFrame(decoded.data(), st.predictionPresent, st.predictionUsed, st.resetGroup);
        expectReconstructed(decoded, original);
    }
    EXPECT_GT(firstPresent, 1);
    EXPECT_LT(firstPresent, 12);
    // Converged: the tone's bands use prediction, the silent ones do not, and
    // the residual is well below the tone (the 16-bit state limits the gain).
    std::vector<double> original = toneFrame(60, 5, 16, 2000.0);
    std::vector<double> x = original;
    ch.code(0, x.data());
    const PredictorState &st = ch.pred(0);
    EXPECT_EQ(st.predictionPresent, 1);
    for (int b = 0; b < kPredBands; b++) EXPECT_EQ(st.predictionUsed[b], b >= 5 && b < 16) << b;
    EXPECT_LT(energy(x, bandStart(5), bandStart(16)),
              0.1 * energy(original, bandStart(5), bandStart(16)));
}

TEST(Prediction, ResetCycleOfASingleChannel) {
    // Nothing is reconstructed (a quantizer that zeroes everything), so the
    // predictors stay silent and no band gains from prediction.
    Channels ch(1);
    const std::vector<double> spectrum = testsig::noise(1024, 500, 4);
    for (int call = 1; call <= 264; call++) {
        std::vector<double> x = spectrum;
        PredCalcPrediction(x.data(), ch.requantized[0].data(), ONLY_LONG_SEQUENCE, kPredBands,
                           kWidths44k, ch.coders.get(), ch.elements.data(), 0);
        const PredictorState &st = ch.pred(0);
        int expectedGroup = -1;
        if (call % 8 == 0 && call <= 240) expectedGroup = call / 8;
        if (call == 248) expectedGroup = 1; // the counter wraps to 8
        if (call == 256) expectedGroup = 2;
        if (call == 264) expectedGroup = 3;
        ASSERT_EQ(st.resetGroup, expectedGroup) << "call " << call;
        EXPECT_EQ(x, spectrum) << "call " << call;
        if (expectedGroup > 0) {
            // A reset frame without useful prediction still carries the
            // predictor data that signals the reset.
            EXPECT_EQ(st.predictionPresent, 1);
            for (int b = 0; b < kPredBands; b++) EXPECT_EQ(st.predictionUsed[b], 0);
            for (int k = 0; k < 1024; k++)
                ASSERT_EQ(st.resetFlag[k], k % 30 == expectedGroup - 1) << k;
        } else {
            EXPECT_EQ(st.predictionPresent, 0);
            for (int k = 0; k < 1024; k++) ASSERT_EQ(st.resetFlag[k], 0);
        }
        if (call == 240) {
            EXPECT_EQ(st.resetFlag[29], 1);
            EXPECT_EQ(st.resetFlag[1019], 1);
        }
    }
}

TEST(Prediction, ResetGroupTakesEffectAfterTheNextUpdate) {
    Channels ch(1);
    DecoderPredictor dec;
    // Run through the first reset (frame 8, group 1) with a steady tone over
    // lines 0..239 and compare states around it.
    for (int t = 0; t < 12; t++) {
        const std::vector<double> original = toneFrame(t, 0, 27, 1000.0);
        std::vector<double> x = original;
        ch.code(0, x.data());
        if (t > 0) expectSameState(ch.pred(0), dec);
        if (t == 8) {
            // Group 1 was signalled in frame 7 (the eighth call): lines 0, 30,
            // 60 ... were reset after this call's update and predict zero.
            for (int k = 0; k < 240; k += 30) EXPECT_EQ(ch.pred(0).predicted[k], 0.0) << k;
            int nonZero = 0;
            for (int k = 1; k < 30; k++) nonZero += ch.pred(0).predicted[k] != 0.0;
            EXPECT_GT(nonZero, 20);
        }
        std::vector<double> decoded = x;
        const PredictorState &st = ch.pred(0);
        dec.longFrame(decoded.data(), st.predictionPresent, st.predictionUsed, st.resetGroup);
        expectReconstructed(decoded, original);
    }
}

TEST(Prediction, ShortFramesResetEveryPredictor) {
    Channels ch(1);
    DecoderPredictor dec;
    int t = 0;
    for (; t < 20; t++) {
        std::vector<double> x = toneFrame(t, 5, 16, 2000.0);
        std::vector<double> decoded;
        ch.code(0, x.data());
        decoded = x;
        const PredictorState &st = ch.pred(0);
        dec.longFrame(decoded.data(), st.predictionPresent, st.predictionUsed, st.resetGroup);
    }
    ASSERT_EQ(ch.pred(0).predictionPresent, 1);
    const int counter = ch.pred(0).frameCounter;

    std::vector<double> shortSpectrum = testsig::noise(1024, 100, 2);
    const std::vector<double> untouched = shortSpectrum;
    ch.code(0, shortSpectrum.data(), EIGHT_SHORT_SEQUENCE);
    dec.shortFrame();
    EXPECT_EQ(ch.pred(0).predictionPresent, 0);
    EXPECT_EQ(shortSpectrum, untouched);
    EXPECT_EQ(ch.pred(0).frameCounter, counter); // a single channel counts long frames only
    t++;

    // The first long frame after it predicts nothing anywhere.
    std::vector<double> original = toneFrame(t, 5, 16, 2000.0);
    std::vector<double> x = original;
    ch.code(0, x.data());
    expectSameState(ch.pred(0), dec);
    for (int k = 0; k < 1024; k++) EXPECT_EQ(ch.pred(0).predicted[k], 0.0);
    EXPECT_EQ(x, original);
    std::vector<double> decoded = x;
    const PredictorState &st = ch.pred(0);
    dec.longFrame(decoded.data(), st.predictionPresent, st.predictionUsed, st.resetGroup);
    expectReconstructed(decoded, original);
}

TEST(Prediction, BandsAbovePredictionLimitAreNeverPredicted) {
    Channels ch(1);
    for (int t = 0; t < 40; t++) {
        // A tone in bands 30..45 straddles the 40-band limit.
        std::vector<double> x = toneFrame(t, 30, 46, 1500.0);
        const std::vector<double> original = x;
        ch.code(0, x.data());
        for (int k = bandStart(kPredBands); k < 1024; k++) {
            ASSERT_EQ(ch.pred(0).predicted[k], 0.0);
            ASSERT_EQ(x[k], original[k]);
        }
    }
    const PredictorState &st = ch.pred(0);
    EXPECT_EQ(st.predictionPresent, 1);
    for (int b = 30; b < kPredBands; b++) EXPECT_EQ(st.predictionUsed[b], 1) << b;
    for (int b = kPredBands; b < 49; b++) EXPECT_EQ(st.predictionUsed[b], 0) << b;
}

TEST(Prediction, PairWithoutCommonWindowDecidesPerChannel) {
    Channels ch(2);
    ch.makePair(0, 1, 0);
    for (int t = 0; t < 40; t++) {
        std::vector<double> left = toneFrame(t, 5, 11, 2000.0);
        std::vector<double> right = toneFrame(t, 20, 26, 2000.0, 1.3);
        // Short frames of the leading channel only: its counter still
        // advances, the partner stays long.
        const bool leftShort = t == 13 || t == 14;
        ch.code(0, left.data(), leftShort ? EIGHT_SHORT_SEQUENCE : ONLY_LONG_SEQUENCE);
        ch.code(1, right.data());
        EXPECT_EQ(ch.pred(0).frameCounter, t + 1);
        EXPECT_EQ(ch.pred(1).frameCounter, 0);
        const int expectedGroup = (t + 1) % 8 == 0 ? (t + 1) / 8 : -1;
        EXPECT_EQ(ch.pred(1).resetGroup, expectedGroup) << t;
        if (!leftShort) {
            EXPECT_EQ(ch.pred(0).resetGroup, expectedGroup) << t;
        }
    }
    for (int b = 0; b < kPredBands; b++) {
        EXPECT_EQ(ch.pred(0).predictionUsed[b], b >= 5 && b < 11) << b;
        EXPECT_EQ(ch.pred(1).predictionUsed[b], b >= 20 && b < 26) << b;
    }
}

TEST(Prediction, CommonWindowPartnerFollowsTheLeadingChannel) {
    Channels ch(2);
    ch.makePair(0, 1, 1);
    DecoderPredictor decLeft, decRight;
    for (int t = 0; t < 50; t++) {
        const std::vector<double> left = toneFrame(t, 5, 11, 2000.0);
        // The partner has the same tone in the leading channel's bands and a
        // second tone of its own in bands 20..25.
        std::vector<double> right = toneFrame(t, 5, 11, 1500.0, 1.1);
        const std::vector<double> own = toneFrame(t, 20, 26, 1500.0, 1.3);
        for (int k = 0; k < 1024; k++) right[k] += own[k];
        std::vector<double> l = left, r = right;
        ch.code(0, l.data());
        ch.code(1, r.data());
        const PredictorState &a = ch.pred(0);
        const PredictorState &b = ch.pred(1);
        if (t > 0) {
            expectSameState(a, decLeft);
            expectSameState(b, decRight);
        }
        // One ics_info: the partner's flags are the leading channel's.
        EXPECT_EQ(b.predictionPresent, a.predictionPresent);
        EXPECT_EQ(b.resetGroup, a.resetGroup);
        EXPECT_EQ(std::memcmp(b.predictionUsed, a.predictionUsed, sizeof a.predictionUsed), 0);
        for (int band = 0; band < kPredBands; band++) {
            if (a.predictionPresent && a.predictionUsed[band]) continue;
            for (int k = bandStart(band); k < bandStart(band + 1); k++)
                ASSERT_EQ(b.predicted[k], 0.0) << "t " << t << " line " << k;
        }
        for (int k = 0; k < 1024; k++) ASSERT_EQ(r[k], right[k] - b.predicted[k]);

        // A decoder applies the leading channel's flags to both channels.
        std::vector<double> dl = l, dr = r;
        decLeft.longFrame(dl.data(), a.predictionPresent, a.predictionUsed, a.resetGroup);
        decRight.longFrame(dr.data(), a.predictionPresent, a.predictionUsed, a.resetGroup);
        expectReconstructed(dl, left);
        expectReconstructed(dr, right);
    }
    const PredictorState &b = ch.pred(1);
    EXPECT_EQ(b.predictionPresent, 1);
    for (int band = 0; band < kPredBands; band++)
        EXPECT_EQ(b.predictionUsed[band], band >= 5 && band < 11) << band;
    // The partner's own tone is left unpredicted, its share of the common
    // tone is predicted.
    int predictedInCommonBands = 0;
    for (int k = bandStart(5); k < bandStart(11); k++)
        predictedInCommonBands += b.predicted[k] != 0;
    EXPECT_GT(predictedInCommonBands, bandStart(11) - bandStart(5) - 4);
}

TEST(Prediction, CopyPredInfoCopiesTheSignalledItems) {
    Channels ch(2);
    PredictorState &src = ch.pred(0);
    src.predictionPresent = 1;
    src.resetGroup = 17;
    for (int b = 0; b < 128; b++) src.predictionUsed[b] = (b * 7) % 3 == 0;
    src.frameCounter = 99;
    src.predicted[5] = 3.0;
    CopyPredInfo(&ch.coder(1), &ch.coder(0));
    const PredictorState &dst = ch.pred(1);
    EXPECT_EQ(dst.predictionPresent, 1);
    EXPECT_EQ(dst.resetGroup, 17);
    for (int b = 0; b < 128; b++) EXPECT_EQ(dst.predictionUsed[b], src.predictionUsed[b]);
    EXPECT_EQ(dst.frameCounter, 0);
    EXPECT_EQ(dst.predicted[5], 0.0);
}

} // namespace
