// Added sinusoids through FFmpeg's decoder: a steady tone in the replicated
// band over noise (or the top partial of a harmonic series, with nothing at
// its source in the low band) comes back as a tone at its frequency at the
// input's level, its band and the bands around it keep their energy, and
// the decoder's replica of a low tone lands where the encoder's model of
// its patches says.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "sbr/sbr_frequency_bands.h"
#include "sbr/sbr_patches.h"
#include "support/band_meter.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr int kDelay = NUBOENC_HE_DELAY;

struct Layout {
    SbrBands bands;
    SbrPatches patches;
};

Layout layoutOf(uint32_t rate, uint32_t bitRate) {
    Layout l{};
    SbrHeader header;
    EXPECT_TRUE(chooseSbrHeader(static_cast<int>(rate), bitRate, 0, false, &header));
    EXPECT_TRUE(buildSbrBands(static_cast<int>(rate), header, &l.bands));
    buildSbrPatches(static_cast<int>(rate), l.bands, &l.patches);
    return l;
}

double decibels(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Raw high-efficiency streams (objectType 5).
testenc::Settings heSettings(uint32_t rate, uint32_t channels, uint32_t bitRate) {
    testenc::Settings s;
    s.objectType = NUBOENC_HE_AAC;
    s.sampleRate = rate;
    s.channels = channels;
    s.bitRate = bitRate;
    s.outputFormat = NUBOENC_OUTPUT_RAW;
    return s;
}

// Encodes and decodes; the decoded channels come back aligned to the input.
std::vector<std::vector<float>> roundTrip(const testenc::Settings &s,
                                          const std::vector<std::vector<double>> &input) {
    const testenc::Encoded stream = testenc::encodeChannels(s, input);
    EXPECT_EQ(stream.contractError, "");
    const refdec::Decoded d = testenc::decode(s, stream);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
    std::vector<std::vector<float>> out;
    for (uint32_t c = 0; c < s.channels && c < d.pcm.size(); c++)
        out.emplace_back(d.pcm[c].begin() + std::min<size_t>(kDelay, d.pcm[c].size()),
                         d.pcm[c].end());
    return out;
}

TEST(HeHarmonics, AToneTheReplicaLacksComesBackAtItsLevel) {
    struct Case {
        const char *what;
        uint32_t rate, channels, bitRate;
        double position;       // of the tone's envelope band among them, 0..1
        bool series;           // partials 1..4 and 16 of a note, the 16th in the band
        bool leftOnly = false; // the tone in the first channel only
    };
    const Case cases[] = {
        {"44.1 kHz mono, middle band", 44100, 1, 24000, 0.5, false},
        {"44.1 kHz mono, low band", 44100, 1, 24000, 0.2, false},
        {"44.1 kHz mono, high band", 44100, 1, 24000, 0.8, false},
        {"44.1 kHz stereo (coupled)", 44100, 2, 24000, 0.5, false},
        {"32 kHz mono", 32000, 1, 16000, 0.5, false},
        {"48 kHz stereo", 48000, 2, 16000, 0.5, false},
        {"48 kHz mono, wide band", 48000, 1, 32000, 0.7, false},
        {"24 kHz mono", 24000, 1, 12000, 0.5, false},
        {"44.1 kHz, harmonic series", 44100, 1, 24000, 0.5, true},
        {"48 kHz, harmonic series", 48000, 2, 24000, 0.6, true},
        {"44.1 kHz stereo, tone on the left only", 44100, 2, 24000, 0.5, false, true},
        {"48 kHz stereo, tone on the left only", 48000, 2, 32000, 0.4, false, true},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const testenc::Settings r = heSettings(k.rate, k.channels, k.bitRate);
        const Layout l = layoutOf(k.rate, k.bitRate);
        const SbrBands &bands = l.bands;
        const int b = static_cast<int>(k.position * (bands.highCount - 1));
        const double hz = k.rate / 128.0;
        const double f = ((bands.high[b] + bands.high[b + 1]) / 2 + 0.5) * hz;
        const int length = static_cast<int>(k.rate) * 3;
        std::vector<std::vector<double>> input;
        for (uint32_t c = 0; c < k.channels; c++) {
            std::vector<double> x = testsig::noise(length, k.series ? 500.0 : 4000.0, 7 + c);
            std::vector<std::vector<double>> parts;
            if (k.series) {
                for (int n = 1; n <= 4; n++)
                    parts.push_back(testsig::sine(length, n * f / 16, k.rate, 3000.0));
                parts.push_back(testsig::sine(length, f, k.rate, 1500.0));
            } else {
                parts.push_back(testsig::sine(length, f, k.rate, 2000.0));
            }
            for (const auto &p : parts)
                for (int i = 0; i < length && !(k.leftOnly && c > 0); i++) x[i] += p[i];
            input.push_back(x);
        }
        const auto out = roundTrip(r, input);
        ASSERT_EQ(out.size(), k.channels);
        const bandmeter::BandMeter meter(k.rate);
        const size_t first = k.rate / 2, span = k.rate * 2;
        for (uint32_t c = 0; c < k.channels; c++) {
            SCOPED_TRACE("channel " + std::to_string(c));
            const std::vector<float> in(input[c].begin(), input[c].end());
            EXPECT_NEAR(decibels(meter.energy(out[c], first, span, f - 40, f + 40) /
                                 meter.energy(in, first, span, f - 40, f + 40)),
                        0.0, 2.0)
                << "the tone at " << f << " Hz";
            // Over the series' quiet noise, bands whose source is a low
            // partial lose level in the decoder's limiter, sinusoid or not:
            // only the tone's band is held to the input there.
            for (int j = 0; j < bands.highCount; j++) {
                if (k.series && j != b) {
                    continue;
                }
                const double lo = bands.high[j] * hz, hi = bands.high[j + 1] * hz;
                EXPECT_NEAR(decibels(meter.energy(out[c], first, span, lo, hi) /
                                     meter.energy(in, first, span, lo, hi)),
                            0.0, j == b ? 2.0 : 2.5)
                    << "band " << lo << " .. " << hi << " Hz";
            }
        }
    }
}

// A tone in the low band at the source of high QMF band k over noise: the
// decoder's replica puts a peak at k, where the encoder's patch model maps
// it (so that a tone the replica carries takes no sinusoid).
TEST(HeHarmonics, TheReplicaOfALowToneLandsWhereThePatchesSay) {
    struct Case {
        uint32_t rate, bitRate;
        double position; // of k among the replicated bands, 0..1
    };
    const Case cases[] = {
        {44100, 24000, 0.3},
        {44100, 24000, 0.8},
        {48000, 16000, 0.5},
        {32000, 16000, 0.6},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.rate) + " Hz, position " + std::to_string(k.position));
        const testenc::Settings r = heSettings(k.rate, 1, k.bitRate);
        const Layout l = layoutOf(k.rate, k.bitRate);
        const int band = l.bands.kx + static_cast<int>(k.position * (l.bands.k2 - l.bands.kx - 1));
        const int source = sbrSourceBand(l.patches, band);
        ASSERT_GE(source, 1);
        const double hz = k.rate / 128.0;
        const int length = static_cast<int>(k.rate) * 3;
        std::vector<double> x = testsig::noise(length, 4000.0, 3);
        const std::vector<double> tone = testsig::sine(length, (source + 0.5) * hz, k.rate, 3000.0);
        for (int i = 0; i < length; i++) x[i] += tone[i];
        const auto out = roundTrip(r, {x});
        ASSERT_EQ(out.size(), 1u);
        const bandmeter::BandMeter meter(k.rate);
        const size_t first = k.rate / 2, span = k.rate * 2;
        // The replica's peak: within 40 Hz of the band's centre, above the
        // same window one and two QMF bands away on either side that copy
        // other sources (the decoder's whitening, one noise band per octave,
        // keeps it 1.5 to a few dB above them).
        const double f = (band + 0.5) * hz;
        const double peak = meter.energy(out[0], first, span, f - 40, f + 40);
        for (const int side : {-2, -1, 1, 2}) {
            // A band the patches fill from the same source carries the
            // tone too.
            if (sbrSourceBand(l.patches, band + side) == source) continue;
            const double g = f + side * hz;
            EXPECT_GT(decibels(peak / meter.energy(out[0], first, span, g - 40, g + 40)), 1.0)
                << "against " << g << " Hz";
        }
    }
}

} // namespace
