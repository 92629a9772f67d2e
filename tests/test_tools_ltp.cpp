// Long-term prediction: lag search and gain, the band decision, the
// reconstruction, the history update, and agreement with a decoder that forms
// the prediction from its own output and the transmitted lag, gain and flags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/band_tables.h"
#include "support/signals.h"

namespace {

using testbands::kLongBands44k;
using testbands::kLongOffsets44k;

const double kGains[8] = {0.570829, 0.696616, 0.813004, 0.911304,
                          0.984900, 1.067894, 1.194601, 1.369533};

struct Encoder {
    Encoder() {
        inst = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        inst->channelCount = 1;
        inst->sampleRate = 44100;
        inst->sampleRateIndex = 4;
        inst->config.objectType = NUBOENC_LTP;
        inst->config.mpegVersion = NUBOENC_MPEG4;
        fft_initialize(&inst->fftTables);
        FilterBankInit(inst);
        LtpInit(inst);
        ChannelCoder &c = coder();
        c.blockType = ONLY_LONG_SEQUENCE;
        c.bandCount = c.maxSfb = kLongBands44k;
        for (int b = 0; b <= kLongBands44k; b++) c.bandOffsets[b] = kLongOffsets44k[b];
    }
    ~Encoder() {
        LtpEnd(inst);
        FilterBankEnd(inst);
        fft_terminate(&inst->fftTables);
        std::free(inst);
    }
    ChannelCoder &coder() { return inst->coders[0]; }
    LtpState &ltp() { return inst->coders[0].ltp; }

    // Runs one frame of a lossless coder through the filter bank and its
    // inverse, and appends the output to the LTP history as the pipeline
    // does: what a decoder would have as its LTP state.
    void codeLosslessly(const double *block) {
        std::vector<double> spectrum(2048);
        FilterBank(inst, &coder(), block, spectrum.data(), inst->overlap[0], 0);
        IFilterBank(inst, &coder(), spectrum.data(), ltp().reconTime, ltp().reconOverlap, 0);
        LtpUpdate(&ltp(), ltp().reconTime, ltp().reconOverlap, 1024);
    }
    // The spectrum of the next frame [previous block, block], transformed as
    // the pipeline does.
    std::vector<double> spectrumOf(const double *block) {
        std::vector<double> spectrum(2048);
        std::vector<double> overlap(inst->overlap[0], inst->overlap[0] + 1024);
        FilterBank(inst, &coder(), block, spectrum.data(), overlap.data(), 0);
        spectrum.resize(1024);
        return spectrum;
    }

    EncoderInstance *inst;
};

// The prediction a decoder forms: its output history (x512), delayed by the
// lag, scaled by the transmitted gain, zero beyond what it has, windowed and
// transformed for the current block type.
std::vector<double> decoderPrediction(Encoder &enc, const std::vector<double> &history, int lag,
                                      int coefIndex) {
    std::vector<double> block(2048, 0.0);
    const int known = std::min(lag + 1024, 2048);
    for (int j = 0; j < known; j++) block[j] = 512.0 * history[2048 - lag + j] * kGains[coefIndex];
    std::vector<double> spectrum(2048);
    FilterBank(enc.inst, &enc.coder(), block.data(), spectrum.data(), nullptr, 1);
    spectrum.resize(1024);
    return spectrum;
}

double score(const double *t, const std::vector<double> &h, int lag, double *c, double *w) {
    const int last = std::min(2047, lag + 1023);
    double cross = 0, energy = 0;
    for (int j = 0; j <= last; j++) {
        const double s = 512.0 * h[2048 - lag + j];
        cross += t[j] * s;
        energy += s * s;
    }
    *c = cross;
    *w = energy;
    return energy == 0 ? 0 : cross / std::sqrt(energy);
}

double bandEnergy(const std::vector<double> &x, int b) {
    double e = 0;
    for (int k = kLongOffsets44k[b]; k < kLongOffsets44k[b + 1]; k++) e += x[k] * x[k];
    return e;
}

TEST(Ltp, InitAllocatesSilentBuffersAndEndReleasesThem) {
    Encoder enc;
    const LtpState &l = enc.ltp();
    ASSERT_NE(l.history, nullptr);
    ASSERT_NE(l.predictedSpectrum, nullptr);
    ASSERT_NE(l.reconTime, nullptr);
    ASSERT_NE(l.reconOverlap, nullptr);
    for (int i = 0; i < 3072; i++) ASSERT_EQ(l.history[i], 0.0);
    for (int i = 0; i < 2048; i++) ASSERT_EQ(l.predictedSpectrum[i], 0.0);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(l.reconOverlap[i], 0.0);
    EXPECT_EQ(l.lag, 0);
    EXPECT_EQ(l.coefIndex, 0);
    EXPECT_EQ(enc.inst->coders[1].ltp.history, nullptr); // beyond the channel count
    LtpEnd(enc.inst);
    EXPECT_EQ(enc.ltp().history, nullptr);
    EXPECT_EQ(enc.ltp().reconOverlap, nullptr);
    LtpInit(enc.inst); // the destructor releases again
}

TEST(Ltp, SilentHistoryUsesNoPrediction) {
    Encoder enc;
    const std::vector<double> t = testsig::sine(2048, 441, 44100, 10000);
    std::vector<double> spectrum = enc.spectrumOf(t.data() + 1024);
    const std::vector<double> original = spectrum;
    EXPECT_EQ(LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, spectrum.data(), t.data()), 0);
    EXPECT_EQ(enc.ltp().ltpDataPresent, 0);
    EXPECT_EQ(enc.ltp().lag, 0);
    EXPECT_EQ(enc.ltp().coefIndex, 0);
    EXPECT_EQ(spectrum, original);
    for (int b = 0; b < kLongBands44k; b++) EXPECT_EQ(enc.ltp().longUsed[b], 0);
}

// A steady 441 Hz tone (period 100 samples) after four coded frames.
TEST(Ltp, SteadyToneFindsItsPeriodAndIsPredicted) {
    Encoder enc;
    const std::vector<double> s = testsig::sine(6 * 1024, 441, 44100, 8000);
    for (int f = 0; f < 4; f++) enc.codeLosslessly(s.data() + 1024 * f);
    const std::vector<double> history(enc.ltp().history, enc.ltp().history + 3072);
    const double *t = s.data() + 3 * 1024; // the frame [block 3, block 4]
    std::vector<double> spectrum = enc.spectrumOf(s.data() + 4 * 1024);
    const std::vector<double> original = spectrum;

    ASSERT_EQ(LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, spectrum.data(), t), 1);
    const LtpState &l = enc.ltp();
    EXPECT_EQ(l.ltpDataPresent, 1);
    const int nearestPeriod = 100 * static_cast<int>(std::lround(l.lag / 100.0));
    EXPECT_LE(std::abs(l.lag - nearestPeriod), 2) << "lag " << l.lag;
    EXPECT_GT(l.lag, 0);

    // The chosen lag has the highest normalised correlation of all lags,
    // and the gain is the table entry nearest to C / (1.01 W) there.
    double c, w;
    const double best = score(t, history, l.lag, &c, &w);
    for (int lag = 0; lag < 2048; lag++) {
        double c2, w2;
        ASSERT_LE(score(t, history, lag, &c2, &w2), best * (1 + 1e-12)) << lag;
    }
    const double gain = c / (1.01 * w);
    int nearest = 0;
    for (int k = 1; k < 8; k++)
        if (std::fabs(gain - kGains[k]) < std::fabs(gain - kGains[nearest])) nearest = k;
    EXPECT_EQ(l.coefIndex, nearest);
    EXPECT_EQ(l.weight, kGains[nearest]);

    // The tone's band (lines 20..23, band 5) is predicted and its residual
    // is far below the tone.
    EXPECT_EQ(l.longUsed[5], 1);
    EXPECT_LT(bandEnergy(spectrum, 5), 0.01 * bandEnergy(original, 5));

    // A decoder forms the same prediction and adds it in the flagged bands
    // below min(max_sfb, 40): that gives back the spectrum.
    const std::vector<double> P = decoderPrediction(enc, history, l.lag, l.coefIndex);
    std::vector<double> decoded = spectrum;
    for (int b = 0; b < 40; b++)
        if (l.longUsed[b])
            for (int k = kLongOffsets44k[b]; k < kLongOffsets44k[b + 1]; k++) decoded[k] += P[k];
    for (int k = 0; k < 1024; k++)
        ASSERT_NEAR(decoded[k], original[k], 1e-6 * (1 + std::fabs(original[k]))) << k;
    // Bands from 40 up are never changed.
    for (int k = kLongOffsets44k[40]; k < 1024; k++) EXPECT_EQ(spectrum[k], original[k]);

    // And the encoder's own reconstruction restores the spectrum too.
    LtpReconstruct(&enc.coder(), &enc.ltp(), spectrum.data());
    for (int k = 0; k < 1024; k++)
        ASSERT_NEAR(spectrum[k], original[k], 1e-6 * (1 + std::fabs(original[k]))) << k;
}

TEST(Ltp, ShortLagPredictsZeroBeyondTheHistory) {
    // History that matches the frame at lag 300 only; the last 724 samples of
    // the predicted frame lie beyond the history and must be zero.
    Encoder enc;
    const std::vector<double> t = testsig::noise(2048, 5000, 5);
    std::copy(t.begin(), t.begin() + 1024, enc.inst->overlap[0]);
    double *h = enc.ltp().history;
    for (int j = 0; j < 1324; j++) h[1748 + j] = t[j] / 512.0;
    const std::vector<double> history(h, h + 3072);
    std::vector<double> spectrum = enc.spectrumOf(t.data() + 1024);
    const std::vector<double> original = spectrum;
    LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, spectrum.data(), t.data());
    const LtpState &l = enc.ltp();
    EXPECT_EQ(l.lag, 300);
    const std::vector<double> P = decoderPrediction(enc, history, l.lag, l.coefIndex);
    int used = 0;
    for (int b = 0; b < kLongBands44k; b++) {
        if (!l.longUsed[b]) continue;
        used++;
        for (int k = kLongOffsets44k[b]; k < kLongOffsets44k[b + 1]; k++)
            ASSERT_NEAR(l.predictedSpectrum[k], P[k], 1e-9 * (1 + std::fabs(P[k]))) << k;
    }
    EXPECT_GT(used, 0);
}

TEST(Ltp, PredictionIsShapedByTheFrameTns) {
    Encoder enc;
    const std::vector<double> s = testsig::sine(6 * 1024, 441, 44100, 8000);
    for (int f = 0; f < 4; f++) enc.codeLosslessly(s.data() + 1024 * f);
    const std::vector<double> history(enc.ltp().history, enc.ltp().history + 3072);
    TnsState tns{};
    tns.startBandLong = 3; // low enough that the tone's band is filtered
    tns.maxBandsLong = 42;
    tns.tnsDataPresent = 1;
    tns.windows[0].numFilters = 1;
    TnsFilterData &f = tns.windows[0].filters[0];
    f.order = 2;
    f.lpcCoefs[0] = 1.0;
    f.lpcCoefs[1] = -0.5;
    f.lpcCoefs[2] = 0.25;
    // The frame's spectrum is filtered first, as TNS leaves it.
    std::vector<double> spectrum = enc.spectrumOf(s.data() + 4 * 1024);
    TnsEncodeFilterOnly(&tns, kLongBands44k, kLongBands44k, ONLY_LONG_SEQUENCE, kLongOffsets44k,
                        spectrum.data());
    LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), &tns, spectrum.data(), s.data() + 3 * 1024);
    const LtpState &l = enc.ltp();
    ASSERT_EQ(l.longUsed[5], 1);
    // The decoder's prediction through the same all-zero filter over lines
    // 12..735 (bands 3..41).
    const std::vector<double> P = decoderPrediction(enc, history, l.lag, l.coefIndex);
    std::vector<double> shaped = P;
    for (int k = 12; k < 736; k++) {
        double y = P[k];
        if (k - 1 >= 12) y += -0.5 * P[k - 1];
        if (k - 2 >= 12) y += 0.25 * P[k - 2];
        shaped[k] = y;
    }
    for (int b = 0; b < kLongBands44k; b++) {
        if (!l.longUsed[b]) continue;
        for (int k = kLongOffsets44k[b]; k < kLongOffsets44k[b + 1]; k++)
            ASSERT_NEAR(l.predictedSpectrum[k], shaped[k], 1e-9 * (1 + std::fabs(shaped[k])));
    }
}

TEST(Ltp, FewerThanFortyBandsLimitTheSubtraction) {
    Encoder enc;
    const std::vector<double> s = testsig::chord(6 * 1024, {441, 3000, 9000}, 44100, 12000);
    for (int f = 0; f < 4; f++) enc.codeLosslessly(s.data() + 1024 * f);
    // The coder has only 30 bands (lines 0..319): the 9 kHz partial, above,
    // is never touched.
    enc.coder().bandCount = enc.coder().maxSfb = 30;
    std::vector<double> spectrum = enc.spectrumOf(s.data() + 4 * 1024);
    const std::vector<double> original = spectrum;
    ASSERT_EQ(LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, spectrum.data(),
                        s.data() + 3 * 1024),
              1);
    for (int k = kLongOffsets44k[30]; k < 1024; k++) EXPECT_EQ(spectrum[k], original[k]) << k;
    EXPECT_LT(bandEnergy(spectrum, 5), 0.01 * bandEnergy(original, 5));
    // The reconstruction uses the band count as it stands after quantization.
    enc.coder().bandCount = enc.coder().maxSfb = 10;
    std::vector<double> rebuilt = spectrum;
    LtpReconstruct(&enc.coder(), &enc.ltp(), rebuilt.data());
    for (int k = 0; k < 1024; k++) {
        const double expected =
            k < kLongOffsets44k[10] ? spectrum[k] + enc.ltp().predictedSpectrum[k] : spectrum[k];
        EXPECT_EQ(rebuilt[k], expected) << k;
    }
}

TEST(Ltp, ShortBlocksLeaveEverythingButThePresenceFlag) {
    Encoder enc;
    const std::vector<double> s = testsig::sine(6 * 1024, 441, 44100, 8000);
    for (int f = 0; f < 4; f++) enc.codeLosslessly(s.data() + 1024 * f);
    std::vector<double> spectrum = enc.spectrumOf(s.data() + 4 * 1024);
    ASSERT_EQ(LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, spectrum.data(),
                        s.data() + 3 * 1024),
              1);
    const LtpState before = enc.ltp();
    const std::vector<double> history(before.history, before.history + 3072);
    const std::vector<double> predicted(before.predictedSpectrum, before.predictedSpectrum + 2048);
    enc.coder().blockType = EIGHT_SHORT_SEQUENCE;
    std::vector<double> x = spectrum;
    EXPECT_EQ(LtpEncode(enc.inst, &enc.coder(), &enc.ltp(), nullptr, x.data(), s.data()), 0);
    const LtpState &after = enc.ltp();
    EXPECT_EQ(after.ltpDataPresent, 0);
    EXPECT_EQ(after.lag, before.lag);
    EXPECT_EQ(after.coefIndex, before.coefIndex);
    EXPECT_EQ(after.weight, before.weight);
    EXPECT_EQ(std::memcmp(after.longUsed, before.longUsed, sizeof before.longUsed), 0);
    EXPECT_EQ(std::vector<double>(after.history, after.history + 3072), history);
    EXPECT_EQ(std::vector<double>(after.predictedSpectrum, after.predictedSpectrum + 2048),
              predicted);
    EXPECT_EQ(x, spectrum);
    // Nothing is added back in a short frame either.
    LtpReconstruct(&enc.coder(), &enc.ltp(), x.data());
    EXPECT_EQ(x, spectrum);
}

TEST(Ltp, UpdateShiftsTheHistory) {
    Encoder enc;
    double *h = enc.ltp().history;
    for (int i = 0; i < 3072; i++) h[i] = i;
    std::vector<double> out(1024), overlap(1024);
    for (int i = 0; i < 1024; i++) {
        out[i] = -1.0 - i;
        overlap[i] = 10000.0 + i;
    }
    LtpUpdate(&enc.ltp(), out.data(), overlap.data(), 1024);
    for (int i = 0; i < 1024; i++) {
        EXPECT_EQ(h[i], 1024.0 + i);
        EXPECT_EQ(h[1024 + i], -1.0 - i);
        EXPECT_EQ(h[2048 + i], 10000.0 + i);
    }
    // A shorter block keeps 3072 - 2n samples, shifted by n.
    for (int i = 0; i < 3072; i++) h[i] = i;
    LtpUpdate(&enc.ltp(), out.data(), overlap.data(), 512);
    for (int i = 0; i < 2048; i++) EXPECT_EQ(h[i], 512.0 + i);
    for (int i = 0; i < 512; i++) {
        EXPECT_EQ(h[2048 + i], -1.0 - i);
        EXPECT_EQ(h[2560 + i], 10000.0 + i);
    }
}

TEST(Ltp, HistoryOfALosslessCoderIsTheSignalAtOneIn512) {
    // The layout the lag search relies on: after coding blocks 0..3, the
    // history holds blocks 1 and 2 at 1/512 of the input scale.
    Encoder enc;
    const std::vector<double> s = testsig::music(5 * 1024, 44100, 9);
    for (int f = 0; f < 4; f++) enc.codeLosslessly(s.data() + 1024 * f);
    const double *h = enc.ltp().history;
    double peak = 0;
    for (double v : s) peak = std::fmax(peak, std::fabs(v));
    // The filter bank's round trip is exact up to its single-precision
    // twiddle factors.
    for (int i = 0; i < 2048; i++) ASSERT_NEAR(h[i] * 512.0, s[1024 + i], 1e-6 * peak) << i;
}

} // namespace
