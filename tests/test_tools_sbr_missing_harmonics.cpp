// Added sinusoids of band replication, on the encoder's own analysis: the
// decoder's patches and limiter bands as the layout gives them, and which
// envelope bands take a sinusoid frame by frame for tones, tones the
// replica carries, brief tones and noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/qmf_analysis.h"
#include "support/signals.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_missing_harmonics.h"
#include "sbr/sbr_patches.h"

namespace {

constexpr int kFrame = kQmfSlotsPerFrame * kQmfSlotLength;

struct Layout {
    int rate;
    uint32_t bitRate; // per channel
    SbrBands bands;
    SbrPatches patches;
};

Layout layoutOf(int rate, uint32_t bitRate) {
    Layout l{rate, bitRate, {}, {}};
    SbrHeader header;
    EXPECT_TRUE(chooseSbrHeader(rate, bitRate, 0, false, &header));
    EXPECT_TRUE(buildSbrBands(rate, header, &l.bands));
    buildSbrPatches(rate, l.bands, &l.patches);
    return l;
}

// The sinusoid flags of every frame of x, as the encoder sends them.
std::vector<std::vector<int>> harmonicsOf(const Layout &l, const std::vector<double> &x) {
    static QmfTables tables;
    buildQmfTables(&tables);
    QmfState qmf;
    resetQmfState(&qmf);
    std::vector<double> re(2 * kQmfSlotsPerFrame * kQmfBands, 0.0), im(re.size(), 0.0);
    auto *rows = reinterpret_cast<double(*)[kQmfBands]>(re.data());
    auto *irows = reinterpret_cast<double(*)[kQmfBands]>(im.data());
    SbrHarmonicState state{};
    std::vector<std::vector<int>> flags;
    for (size_t s = 0; s + kFrame <= x.size(); s += kFrame) {
        std::memmove(rows[0], rows[kQmfSlotsPerFrame], kQmfSlotsPerFrame * sizeof rows[0]);
        std::memmove(irows[0], irows[kQmfSlotsPerFrame], kQmfSlotsPerFrame * sizeof irows[0]);
        qmfAnalyse(&tables, &qmf, x.data() + s, kQmfSlotsPerFrame, rows + kQmfSlotsPerFrame,
                   irows + kQmfSlotsPerFrame);
        const SbrSlots slots = {rows, irows, kQmfSlotsPerFrame};
        SbrChannelFrame frame{};
        detectMissingHarmonics(slots, l.bands, l.patches, &state, &frame);
        rememberSbrHarmonics(frame, l.bands.highCount, &state);
        std::vector<int> f(l.bands.highCount, 0);
        for (int b = 0; b < l.bands.highCount; b++) {
            f[b] = frame.harmonic[b];
            EXPECT_TRUE(!f[b] || frame.harmonicFlag) << "a band without the channel's flag";
        }
        flags.push_back(f);
    }
    return flags;
}

// Pink noise (equal energy per octave) from white noise through a sum of
// first-order low-passes.
std::vector<double> pink(int length, double amplitude, uint32_t seed) {
    testsig::Noise white(seed);
    double b0 = 0, b1 = 0, b2 = 0;
    std::vector<double> x(length);
    for (double &v : x) {
        const double w = white.next();
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = amplitude * 0.25 * (b0 + b1 + b2 + w * 0.1848);
    }
    return x;
}

std::vector<double> plus(std::vector<double> x, const std::vector<double> &y) {
    for (size_t i = 0; i < x.size(); i++) x[i] += y[i];
    return x;
}

// The centre of QMF band k in Hz.
double centre(const Layout &l, int k) {
    return (k + 0.5) * l.rate / (2.0 * kQmfBands);
}

TEST(SbrPatches, CoverTheHighBandFromTheLowBandAtEveryLayout) {
    for (const int rate : {22050, 24000, 32000, 44100, 48000})
        for (const uint32_t bitRate : {8000u, 12000u, 16000u, 24000u, 32000u, 48000u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(bitRate) + " bit/s");
            const Layout l = layoutOf(rate, bitRate);
            const SbrPatches &p = l.patches;
            ASSERT_GE(p.count, 1);
            int next = l.bands.kx;
            for (int i = 0; i < p.count; i++) {
                EXPECT_EQ(p.first[i], next) << "patch " << i << " follows the one before";
                EXPECT_GE(p.size[i], 1);
                EXPECT_GE(p.start[i], 1) << "patch " << i;
                EXPECT_LE(p.start[i] + p.size[i], l.bands.kx) << "patch " << i;
                next += p.size[i];
            }
            // A last patch of fewer than three bands is dropped.
            EXPECT_LE(next, l.bands.k2);
            EXPECT_GT(next, l.bands.k2 - 3);
            EXPECT_EQ(sbrSourceBand(p, l.bands.kx), p.start[0]);
            EXPECT_EQ(sbrSourceBand(p, l.bands.kx - 1), -1);
            EXPECT_EQ(sbrSourceBand(p, next), -1);

            SbrLimiterBands limiter;
            buildSbrLimiterBands(l.bands, p, &limiter);
            ASSERT_GE(limiter.count, 1);
            EXPECT_EQ(limiter.border[0], l.bands.kx);
            EXPECT_EQ(limiter.border[limiter.count], l.bands.k2);
            for (int i = 0; i < limiter.count; i++) {
                EXPECT_LT(limiter.border[i], limiter.border[i + 1]);
                // Every border is an envelope band border.
                const int *high = l.bands.high;
                EXPECT_TRUE(std::find(high, high + l.bands.highCount + 1, limiter.border[i]) !=
                            high + l.bands.highCount + 1);
            }
        }
}

TEST(SbrMissingHarmonics, FlagsTheBandOfASteadyToneItsReplicaLacks) {
    struct Case {
        const char *what;
        int rate;
        uint32_t bitRate;
        double position;   // of the tone's band among the envelope bands, 0..1
        int offset;        // QMF bands from the band's middle
        double tone;       // amplitude, over white noise of amplitude 4000
        bool atSource;     // the same tone at the band its replica comes from
        int expectedShare; // percent of frames 3.. flagged at the tone's band
    };
    const Case cases[] = {
        {"44.1 kHz, middle band", 44100, 24000, 0.5, 0, 2000, false, 100},
        {"44.1 kHz, lowest band", 44100, 16000, 0.0, 0, 2000, false, 100},
        {"44.1 kHz, top band", 44100, 24000, 1.0, 0, 2000, false, 100},
        {"48 kHz", 48000, 32000, 0.6, 0, 2000, false, 100},
        {"32 kHz", 32000, 16000, 0.4, 0, 2000, false, 100},
        {"22.05 kHz", 22050, 12000, 0.5, 0, 2000, false, 100},
        {"44.1 kHz, replica carries the tone", 44100, 24000, 0.5, 0, 2000, true, 0},
        {"48 kHz, replica carries the tone", 48000, 16000, 0.3, 0, 2000, true, 0},
        {"44.1 kHz, tone too weak to start", 44100, 24000, 0.5, 0, 800, false, 0},
        {"44.1 kHz, next to the middle of a wide band", 44100, 24000, 1.0, 1, 2000, false, 100},
        {"44.1 kHz, two bands below the middle", 44100, 24000, 1.0, -2, 2000, false, 0},
        {"32 kHz, two bands above the middle", 32000, 16000, 1.0, 2, 2000, false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const Layout l = layoutOf(k.rate, k.bitRate);
        const int b = static_cast<int>(k.position * (l.bands.highCount - 1));
        const int mid = (l.bands.high[b] + l.bands.high[b + 1]) / 2 + k.offset;
        ASSERT_LT(mid, l.bands.high[b + 1]);
        ASSERT_GE(mid, l.bands.high[b]);
        const int length = 40 * kFrame;
        std::vector<double> x = plus(testsig::noise(length, 4000.0, 5),
                                     testsig::sine(length, centre(l, mid), k.rate, k.tone));
        if (k.atSource) {
            const int source = sbrSourceBand(l.patches, mid);
            ASSERT_GE(source, 1);
            x = plus(x, testsig::sine(length, centre(l, source), k.rate, k.tone));
        }
        const auto flags = harmonicsOf(l, x);
        int flagged = 0;
        for (size_t f = 0; f < flags.size(); f++)
            for (int j = 0; j < l.bands.highCount; j++) {
                if (j != b) {
                    EXPECT_EQ(flags[f][j], 0) << "frame " << f << ", band " << j;
                } else if (f >= 3) {
                    flagged += flags[f][j];
                }
            }
        EXPECT_EQ(flagged * 100 / static_cast<int>(flags.size() - 3), k.expectedShare);
    }
}

TEST(SbrMissingHarmonics, NoiseAndBriefTonesTakeNoSinusoid) {
    const Layout l44 = layoutOf(44100, 24000), l32 = layoutOf(32000, 16000),
                 l48 = layoutOf(48000, 16000);
    const int length = 60 * kFrame;
    // A strong tone that lasts one frame (then a gap) in every fourth frame,
    // on the grid and between frames.
    std::vector<double> brief = testsig::noise(length, 4000.0, 8);
    const int b = l44.bands.highCount / 2;
    const double f = centre(l44, (l44.bands.high[b] + l44.bands.high[b + 1]) / 2);
    const std::vector<double> tone = testsig::sine(length, f, 44100, 4000.0);
    for (int start = 2 * kFrame; start + kFrame < length; start += 4 * kFrame + 1000)
        for (int i = start; i < start + kFrame; i++) brief[i] += tone[i];
    struct Case {
        const char *what;
        const Layout &layout;
        std::vector<double> x;
    };
    const Case cases[] = {
        {"white noise, 44.1 kHz", l44, testsig::noise(length, 8000.0, 3)},
        {"white noise, 32 kHz", l32, testsig::noise(length, 8000.0, 4)},
        {"pink noise, 44.1 kHz", l44, pink(length, 8000.0, 5)},
        {"pink noise, 48 kHz", l48, pink(length, 8000.0, 6)},
        {"quiet white noise, 44.1 kHz", l44, testsig::noise(length, 3.0, 7)},
        {"one-frame tones over noise", l44, brief},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const auto flags = harmonicsOf(k.layout, k.x);
        int flagged = 0;
        for (const auto &frame : flags)
            for (int v : frame) flagged += v;
        EXPECT_EQ(flagged, 0);
    }
}

TEST(SbrMissingHarmonics, KeepsAFadingToneAndDropsItOnceGone) {
    // A tone that starts strong, falls 8 dB (below the start thresholds,
    // above the keep ones) and stops.
    const Layout l = layoutOf(44100, 24000);
    const int b = l.bands.highCount / 2;
    const double f = centre(l, (l.bands.high[b] + l.bands.high[b + 1]) / 2);
    const int strong = 20 * kFrame, weak = 40 * kFrame, length = 60 * kFrame;
    std::vector<double> x = testsig::noise(length, 4000.0, 9);
    const std::vector<double> tone = testsig::sine(length, f, 44100, 2000.0);
    for (int i = 0; i < weak; i++) x[i] += i < strong ? tone[i] : 0.4 * tone[i];
    const auto flags = harmonicsOf(l, x);
    for (int frame = 3; frame < 60; frame++) {
        SCOPED_TRACE(frame);
        // The frame whose slots hold the tone's end may go either way.
        if (frame == weak / kFrame) {
            continue;
        }
        EXPECT_EQ(flags[frame][b], frame < weak / kFrame ? 1 : 0);
    }
    // The weak tone alone never starts one.
    std::vector<double> y = testsig::noise(length, 4000.0, 9);
    for (int i = 0; i < length; i++) y[i] += 0.4 * tone[i];
    for (const auto &frame : harmonicsOf(l, y)) EXPECT_EQ(frame[b], 0);
}

// A sinusoid new in a frame starts at its transient envelope (the first
// without one), one the band had in the frame before from the first: only
// the envelopes that carry it are raised, by the same amount in each.
TEST(SbrMissingHarmonics, RaisesTheEnvelopesThatCarryTheSinusoid) {
    const Layout l = layoutOf(44100, 24000);
    SbrLimiterBands limiter;
    buildSbrLimiterBands(l.bands, l.patches, &limiter);
    const int b = l.bands.highCount / 2;
    struct Case {
        const char *what;
        int transient; // -1: none
        bool hadBefore;
        bool raised[4];
    };
    const Case cases[] = {
        {"no transient envelope", -1, false, {true, true, true, true}},
        {"new at transient envelope 2", 2, false, {false, false, true, true}},
        {"kept from the frame before", 2, true, {true, true, true, true}},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        SbrChannelFrame frame{};
        SbrChannelMeasures measures{};
        frame.envelopeCount = 4;
        frame.noiseCount = 2;
        for (int e = 0; e < 4; e++)
            for (int j = 0; j < l.bands.highCount; j++) {
                measures.envelope[e][j] = 1e6;
                frame.envelope[e][j] = quantizeSbrEnvelope(1e6, 0);
            }
        for (int n = 0; n < 2; n++)
            for (int j = 0; j < l.bands.noiseCount; j++) frame.noise[n][j] = 20;
        frame.harmonicFlag = 1;
        frame.harmonic[b] = 1;
        SbrHarmonicState before{};
        before.active[b] = k.hadBefore;
        levelSbrHarmonics(l.bands, limiter, before, k.transient, &frame, &measures);
        const int plain = quantizeSbrEnvelope(1e6, 0);
        for (int e = 0; e < 4; e++) {
            SCOPED_TRACE(e);
            if (k.raised[e]) {
                EXPECT_GT(frame.envelope[e][b], plain);
                EXPECT_EQ(frame.envelope[e][b], frame.envelope[3][b]);
            } else {
                EXPECT_EQ(frame.envelope[e][b], plain);
            }
            // Bands of other limiter bands stay as measured.
            EXPECT_EQ(frame.envelope[e][0], plain);
            EXPECT_EQ(frame.envelope[e][l.bands.highCount - 1], plain);
        }
    }
}

} // namespace
