// High efficiency (objectType 5): FFmpeg's decoder takes every stream without
// a single error, reports HE-AAC at the input's rate, returns exactly the
// frames the interface promises with the input at NUBOENC_HE_DELAY, and the
// replicated band carries the input's energy band by band. The configuration
// refuses the combinations the format or the encoder cannot code.
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "sbr/sbr_frequency_bands.h"
#include "support/aac_decoder.h"
#include "support/band_meter.h"
#include "support/decoder_config.h"
#include "support/encode.h"
#include "support/sbr_reader.h"
#include "support/signals.h"

namespace {

constexpr int kFrame = 2048;
constexpr int kDelay = NUBOENC_HE_DELAY;

using HeStream = testenc::Encoded;

struct HeSettings {
    uint32_t rate = 44100;
    uint32_t channels = 2;
    uint32_t bitRate = 24000; // per channel
    uint32_t outputFormat = NUBOENC_OUTPUT_ADTS;
    uint32_t useLfe = 1;
    int lfeWrittenAfter = -1; // a useLfe written into the record after the configuration
};

testenc::Settings settingsOf(const HeSettings &h) {
    testenc::Settings s;
    s.objectType = NUBOENC_HE_AAC;
    s.sampleRate = h.rate;
    s.channels = h.channels;
    s.bitRate = h.bitRate;
    s.outputFormat = h.outputFormat;
    s.useLfe = h.useLfe;
    if (h.lfeWrittenAfter >= 0) {
        const uint32_t lfe = static_cast<uint32_t>(h.lfeWrittenAfter);
        s.afterConfiguration = [lfe](nuboEncHandle, EncoderConfig *cfg) { cfg->useLfe = lfe; };
    }
    return s;
}

HeStream encodeHe(const HeSettings &s, const std::vector<std::vector<double>> &channels) {
    return testenc::encodeChannels(settingsOf(s), channels);
}

refdec::Decoded decodeHe(const HeSettings &s, const HeStream &stream) {
    return testenc::decode(settingsOf(s), stream);
}

std::string name(const HeSettings &s) {
    return std::to_string(s.rate) + " Hz, " + std::to_string(s.channels) + " ch, " +
           (s.outputFormat == NUBOENC_OUTPUT_RAW ? "raw" : "ADTS");
}

using bandmeter::BandMeter;

// The layout the encoder chooses at a rate and a rate per channel.
SbrBands layoutOf(int rate, uint32_t bitRate) {
    SbrHeader header;
    SbrBands bands{};
    EXPECT_TRUE(chooseSbrHeader(rate, bitRate, 0, false, &header));
    EXPECT_TRUE(buildSbrBands(rate, header, &bands));
    return bands;
}

std::vector<float> asFloat(const std::vector<double> &x) {
    return std::vector<float>(x.begin(), x.end());
}

// ---------------------------------------------------------------------------

TEST(HeConformance, EveryRateLayoutAndFramingDecodesCleanly) {
    // Mono comes out of FFmpeg as two equal channels: with object type 5 and
    // one channel it keeps room for parametric stereo.
    const HeSettings cases[] = {
        {44100, 2, 24000, NUBOENC_OUTPUT_ADTS}, {44100, 1, 24000, NUBOENC_OUTPUT_RAW},
        {48000, 2, 16000, NUBOENC_OUTPUT_RAW},  {48000, 1, 32000, NUBOENC_OUTPUT_ADTS},
        {32000, 2, 16000, NUBOENC_OUTPUT_ADTS}, {32000, 1, 16000, NUBOENC_OUTPUT_RAW},
        {24000, 2, 12000, NUBOENC_OUTPUT_RAW},  {24000, 1, 12000, NUBOENC_OUTPUT_ADTS},
        {22050, 2, 12000, NUBOENC_OUTPUT_ADTS}, {44100, 6, 20000, NUBOENC_OUTPUT_RAW},
    };
    for (const HeSettings &s : cases) {
        SCOPED_TRACE(name(s));
        const int length = static_cast<int>(s.rate) * 3 / 2 + 777; // not a whole frame
        std::vector<std::vector<double>> input;
        for (uint32_t c = 0; c < s.channels; c++) {
            std::vector<double> x = testsig::music(length, s.rate, 11 + c);
            const std::vector<double> n = testsig::noise(length, 800.0, 5 + c);
            for (int i = 0; i < length; i++) x[i] += n[i];
            input.push_back(x);
        }
        const HeStream stream = encodeHe(s, input);
        ASSERT_EQ(stream.contractError, "");
        const refdec::Decoded d = decodeHe(s, stream);
        EXPECT_EQ(d.errors, 0) << d.firstError;
        EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
        EXPECT_EQ(d.profile, FF_PROFILE_AAC_HE);
        EXPECT_EQ(d.sampleRate, static_cast<int>(s.rate));
        ASSERT_EQ(d.channels, s.channels == 1 ? 2 : static_cast<int>(s.channels));
        ASSERT_EQ(d.pcm[0].size(), stream.frames.size() * kFrame);
        if (s.channels == 1) {
            EXPECT_EQ(d.pcm[0], d.pcm[1]);
        }
        // The first channel comes back at the delay: its low band (the core)
        // resembles the input.
        const double snr = refdec::snr(input[0], d.pcm[0], kDelay, s.rate / 4, length);
        EXPECT_GT(snr, 3.0);
    }
}

TEST(HeConformance, OutputIsTheInputAtTheDocumentedDelay) {
    // A click comes back at the delay (its peak within a few samples, as the
    // replicated band smears it), and a tone under the crossover lines up to
    // the sample: one sample off would cost 1 kHz at 44.1 kHz about 17 dB of
    // the match.
    for (const uint32_t rate : {44100u, 24000u}) {
        SCOPED_TRACE(rate);
        const HeSettings s = {rate, 1, 24000, NUBOENC_OUTPUT_RAW};
        const int length = static_cast<int>(rate) * 2;
        std::vector<double> click(length, 0.0);
        const int at = 12345;
        click[at] = 20000.0;
        const HeStream clicked = encodeHe(s, {click});
        ASSERT_EQ(clicked.contractError, "");
        const refdec::Decoded c = decodeHe(s, clicked);
        ASSERT_EQ(c.errors, 0) << c.firstError;
        const auto peak = std::max_element(c.pcm[0].begin(), c.pcm[0].end(), [](float a, float b) {
            return std::fabs(a) < std::fabs(b);
        });
        EXPECT_NEAR(peak - c.pcm[0].begin(), at + kDelay, 4);

        const std::vector<double> tone = testsig::sine(length, 1000.0, rate, 8000.0);
        const HeStream toned = encodeHe(s, {tone});
        ASSERT_EQ(toned.contractError, "");
        const refdec::Decoded t = decodeHe(s, toned);
        ASSERT_EQ(t.errors, 0) << t.firstError;
        const double aligned = refdec::snr(tone, t.pcm[0], kDelay, rate / 4, length - rate / 4);
        EXPECT_GT(aligned, 25.0);
        EXPECT_GT(aligned,
                  refdec::snr(tone, t.pcm[0], kDelay + 1, rate / 4, length - rate / 4) + 6);
        EXPECT_GT(aligned,
                  refdec::snr(tone, t.pcm[0], kDelay - 1, rate / 4, length - rate / 4) + 6);
    }
}

// The decoder's replicated band follows the input's energy in every envelope
// band between the crossover and the top of the band.
TEST(HeConformance, ReplicatedBandFollowsTheInputsEnergy) {
    // A chord of many harmonics, noise, or a chord over quieter noise: the
    // replica of its tonal low band needs the largest noise floors to
    // stand for the noise above.
    enum Material { kNoise, kChord, kChordOverNoise };
    struct Case {
        const char *what;
        HeSettings settings;
        Material material;
        double toleranceDb;
        double rightGain; // of the second channel, so that its balance is not even
        double gateHz;    // noise switched on and off at this rate (0: steady)
    };
    // Stereo noise of equal channels is coded coupled (level and balance),
    // the chords and the uneven pair apart or coupled as their bits decide.
    // Gated noise splits frames into several envelopes, whose values (and
    // a coupled pair's balance) count 3 dB steps.
    const Case cases[] = {
        {"noise 44.1 kHz stereo", {44100, 2, 24000, NUBOENC_OUTPUT_ADTS}, kNoise, 2.0, 1.0, 0.0},
        {"noise 32 kHz mono", {32000, 1, 16000, NUBOENC_OUTPUT_RAW}, kNoise, 2.0, 1.0, 0.0},
        {"noise 48 kHz stereo", {48000, 2, 16000, NUBOENC_OUTPUT_RAW}, kNoise, 2.0, 1.0, 0.0},
        {"noise 44.1 kHz, right 14 dB down",
         {44100, 2, 24000, NUBOENC_OUTPUT_RAW},
         kNoise,
         2.5,
         0.2,
         0.0},
        {"gated noise 48 kHz, right 8 dB down",
         {48000, 2, 24000, NUBOENC_OUTPUT_ADTS},
         kNoise,
         2.5,
         0.4,
         10.0},
        {"gated noise 44.1 kHz mono", {44100, 1, 16000, NUBOENC_OUTPUT_RAW}, kNoise, 2.5, 1.0, 7.0},
        {"chord 44.1 kHz stereo", {44100, 2, 24000, NUBOENC_OUTPUT_RAW}, kChord, 4.0, 1.0, 0.0},
        {"chord 24 kHz mono", {24000, 1, 16000, NUBOENC_OUTPUT_ADTS}, kChord, 4.0, 1.0, 0.0},
        {"chord over noise 48 kHz stereo",
         {48000, 2, 16000, NUBOENC_OUTPUT_ADTS},
         kChordOverNoise,
         2.0,
         1.0,
         0.0},
        {"chord over noise 44.1 kHz mono",
         {44100, 1, 24000, NUBOENC_OUTPUT_RAW},
         kChordOverNoise,
         2.0,
         1.0,
         0.0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const HeSettings &s = k.settings;
        const int length = static_cast<int>(s.rate) * 3;
        std::vector<std::vector<double>> input;
        for (uint32_t c = 0; c < s.channels; c++) {
            if (k.material == kNoise) {
                input.push_back(testsig::noise(length, 6000.0, 3 + c));
            } else {
                // Over noise, the chord stays below the replicated band.
                const double top = s.rate * (k.material == kChord ? 0.48 : 0.08);
                std::vector<double> partials;
                for (double f = 173.0 + 31.0 * c; f < top; f += 173.0 + 31.0 * c)
                    partials.push_back(f);
                input.push_back(testsig::chord(length, partials, s.rate, 600.0));
            }
            if (k.material == kChordOverNoise) {
                const std::vector<double> hiss = testsig::noise(length, 1500.0, 7 + c);
                for (int j = 0; j < length; j++) input.back()[j] += hiss[j];
            }
            // The same gate on both channels, open half of each period.
            if (k.gateHz > 0)
                for (int j = 0; j < length; j++)
                    if (std::fmod(j * k.gateHz / s.rate, 1.0) >= 0.5) input.back()[j] = 0.0;
            if (c == 1)
                for (double &v : input.back()) v *= k.rightGain;
        }
        const HeStream stream = encodeHe(s, input);
        ASSERT_EQ(stream.contractError, "");
        const refdec::Decoded d = decodeHe(s, stream);
        ASSERT_EQ(d.errors, 0) << d.firstError;
        const SbrBands bands = layoutOf(static_cast<int>(s.rate), s.bitRate);
        EXPECT_EQ(stream.bandWidth, static_cast<uint32_t>(bands.k2 * (s.rate / 128.0)));
        const BandMeter meter(s.rate);
        const size_t first = s.rate / 2, span = s.rate * 2;
        for (uint32_t c = 0; c < s.channels; c++) {
            const std::vector<float> in = asFloat(input[c]);
            const std::vector<float> out(d.pcm[c].begin() + kDelay, d.pcm[c].end());
            double summedDb = 0.0;
            for (int b = 0; b < bands.highCount; b++) {
                const double lo = bands.high[b] * s.rate / 128.0;
                const double hi = bands.high[b + 1] * s.rate / 128.0;
                const double ein = meter.energy(in, first, span, lo, hi);
                const double eout = meter.energy(out, first, span, lo, hi);
                summedDb += 10 * std::log10(eout / ein);
                EXPECT_NEAR(10 * std::log10(eout / ein), 0.0, k.toleranceDb)
                    << "channel " << c << ", band " << lo << " .. " << hi << " Hz";
            }
            // The band as a whole keeps its level closely: the decoder's added
            // noise brings only about half its floor's energy (without making
            // up for that, noise and the chords over noise lose 0.5-0.9 dB).
            const double meanToleranceDb = k.material == kChord ? 1.0 : 0.5;
            EXPECT_NEAR(summedDb / bands.highCount, 0.0, meanToleranceDb) << "channel " << c;
            // Above the replicated band nothing is coded.
            const double top = bands.k2 * s.rate / 128.0;
            if (top < s.rate * 0.45) {
                EXPECT_LT(meter.energy(out, first, span, top * 1.05, s.rate * 0.5),
                          1e-4 * meter.energy(in, first, span, top * 1.05, s.rate * 0.5));
            }
        }
    }
}

// Where the high band's energy jumps inside a frame, the frame takes more
// envelopes: the replicated band before a burst stays quiet instead of
// carrying the burst's energy over the whole frame.
TEST(HeConformance, BurstsKeepTheirTimeShapeInTheReplicatedBand) {
    const HeSettings s = {44100, 1, 24000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 3;
    std::vector<double> x(length, 0.0);
    const std::vector<double> noise = testsig::noise(length, 8000.0, 9);
    // Each burst starts in the middle of a replication frame (frames cover
    // the input from 2048 n + 64).
    std::vector<int> onsets;
    for (int m = 0; m < 8; m++) onsets.push_back(2048 * (6 * m + 3) + 64 + 1024);
    for (const int onset : onsets)
        for (int i = onset; i < onset + 4096 && i < length; i++) x[i] = noise[i];
    const HeStream stream = encodeHe(s, {x});
    ASSERT_EQ(stream.contractError, "");
    const refdec::Decoded d = decodeHe(s, stream);
    ASSERT_EQ(d.errors, 0) << d.firstError;
    const SbrBands bands = layoutOf(44100, s.bitRate);
    const double lo = bands.kx * 44100 / 128.0 + 500.0, hi = bands.k2 * 44100 / 128.0;
    const BandMeter meter(44100, 256);
    const std::vector<float> out(d.pcm[0].begin() + kDelay, d.pcm[0].end());
    for (const int onset : onsets) {
        SCOPED_TRACE(onset);
        const double before = meter.energy(out, onset - 768, 512, lo, hi);
        const double during = meter.energy(out, onset + 256, 512, lo, hi);
        EXPECT_LT(10 * std::log10((before + 1.0) / during), -15.0);
    }
}

// Castanet-like attacks (a burst that decays over a few milliseconds) at
// onsets that step through every time slot of a frame, on a faint noise
// floor: the replicated band before each attack stays near the floor.
// Fixed grids spread an attack's energy over the whole envelope it falls
// in, up to 512 samples before the attack, which this fails.
std::vector<int> attackOnsets(int length) {
    std::vector<int> onsets;
    for (int m = 0; 4096 * (m + 2) < length - 8192; m++)
        onsets.push_back(4096 * (m + 2) + 64 + 128 * ((5 * m) % 16) + 37 * (m % 3));
    return onsets;
}

std::vector<double> attacks(int length, const std::vector<int> &onsets, double floor) {
    std::vector<double> x = testsig::noise(length, floor, 4);
    const std::vector<double> burst = testsig::noise(length, 12000.0, 8);
    for (const int onset : onsets)
        for (int i = 0; i < 1024; i++) x[onset + i] += burst[onset + i] * std::exp(-i / 200.0);
    return x;
}

// Measured where the crossover sits below 6.5 kHz: above it the patches
// copy more of the core's own spread of the attack (its short blocks), and
// the level before the attack rises to about -16 dB at worst at 8 kHz.
TEST(HeConformance, AttacksKeepTheReplicatedBandQuietBeforeThem) {
    const HeSettings settings[] = {{44100, 1, 24000, NUBOENC_OUTPUT_RAW},
                                   {48000, 2, 20000, NUBOENC_OUTPUT_ADTS}};
    for (const HeSettings &s : settings) {
        SCOPED_TRACE(name(s));
        const int rate = static_cast<int>(s.rate);
        const int length = rate * 3;
        const std::vector<int> onsets = attackOnsets(length);
        std::vector<std::vector<double>> input(s.channels, attacks(length, onsets, 30.0));
        const HeStream stream = encodeHe(s, input);
        ASSERT_EQ(stream.contractError, "");
        const refdec::Decoded d = decodeHe(s, stream);
        ASSERT_EQ(d.errors, 0) << d.firstError;
        const SbrBands bands = layoutOf(rate, s.bitRate);
        const double lo = bands.kx * rate / 128.0 + 500.0, hi = bands.k2 * rate / 128.0;
        const BandMeter meter(rate, 128);
        for (uint32_t c = 0; c < s.channels; c++) {
            const std::vector<float> out(d.pcm[c].begin() + kDelay, d.pcm[c].end());
            std::vector<double> ratios;
            for (const int onset : onsets) {
                // 256 to 640 samples before the attack (beyond the filter
                // bank's own spread of it) against its first 384.
                const double before = meter.energy(out, onset - 640, 384, lo, hi);
                const double during = meter.energy(out, onset, 384, lo, hi);
                ratios.push_back(10 * std::log10((before + 1.0) / during));
            }
            std::sort(ratios.begin(), ratios.end());
            EXPECT_LT(ratios.back(), -20.0) << "channel " << c;
            EXPECT_LT(ratios[ratios.size() / 2], -38.0) << "channel " << c;
        }
    }
}

// Attacks in every position lead to grids of all four frame classes, each
// frame's grid starting where the one before ended; the decoder takes them
// all without an error.
TEST(HeConformance, GridsOfEveryFrameClassDecodeCleanly) {
    const HeSettings s = {44100, 1, 24000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 4;
    const std::vector<int> onsets = attackOnsets(length);
    std::vector<double> x = attacks(length, onsets, 300.0);
    // Steady stretches and swells between the attacks.
    const std::vector<double> swell = testsig::noise(length, 3000.0, 12);
    for (int i = 0; i < length; i++) x[i] += swell[i] * (0.5 + 0.5 * std::sin(i / 900.0));
    const HeStream stream = encodeHe(s, {x});
    ASSERT_EQ(stream.contractError, "");
    const refdec::Decoded d = decodeHe(s, stream);
    EXPECT_EQ(d.errors, 0) << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
    const SbrBands bands = layoutOf(44100, s.bitRate);
    int perClass[4] = {}, lowResolution = 0, marked = 0;
    sbrread::State state;
    for (size_t i = 0; i < stream.frames.size(); i++) {
        SCOPED_TRACE("frame " + std::to_string(i));
        sbrread::Channel c;
        ASSERT_TRUE(sbrread::findFill(stream.frames[i], bands, &state, &c));
        EXPECT_TRUE(c.continues);
        perClass[c.grid.frameClass]++;
        for (int e = 0; e < c.grid.envelopes; e++) lowResolution += c.grid.freqRes[e] == 0;
        marked += c.grid.transient >= 0;
    }
    for (int k = 0; k < 4; k++) EXPECT_GT(perClass[k], 0) << "class " << k;
    EXPECT_GT(lowResolution, 0);
    EXPECT_GT(marked, 0);
}

// The header comes with the first frame and then every
// NUBOENC_HE_HEADER_FRAMES frames, as the interface says (hosts start
// decoding and join streams there), and a frame with it codes its first
// envelope and noise floor across frequency, so that a decoder needs no
// values of the frame before; the frames between use time differences.
TEST(HeConformance, HeaderFramesComeOnTheirPeriodAndCodeWithoutTheFrameBefore) {
    for (uint32_t rate : {22050u, 24000u, 32000u, 44100u, 48000u}) {
        SCOPED_TRACE(std::to_string(rate) + " Hz");
        const HeSettings s = {rate, 1, 24000, NUBOENC_OUTPUT_RAW};
        const int length = static_cast<int>(rate) * 3;
        std::vector<double> x = testsig::music(length, rate, 21);
        const std::vector<double> n = testsig::noise(length, 1500.0, 4);
        for (int i = 0; i < length; i++) x[i] += n[i] * (0.6 + 0.4 * std::sin(i / 5000.0));
        const HeStream stream = encodeHe(s, {x});
        ASSERT_EQ(stream.contractError, "");
        const SbrBands bands = layoutOf(static_cast<int>(rate), s.bitRate);
        const size_t period = NUBOENC_HE_HEADER_FRAMES(rate);
        EXPECT_EQ(period, rate / 2 / NUBOENC_HE_FRAME_LENGTH); // half a second
        sbrread::State state;
        int inTime = 0;
        for (size_t i = 0; i < stream.frames.size(); i++) {
            SCOPED_TRACE("frame " + std::to_string(i));
            sbrread::Channel c;
            ASSERT_TRUE(sbrread::findFill(stream.frames[i], bands, &state, &c));
            EXPECT_EQ(c.header, i % period == 0);
            if (c.header) {
                EXPECT_EQ(c.envelopeInTime[0], 0);
                EXPECT_EQ(c.noiseInTime[0], 0);
            }
            inTime += c.envelopeInTime[0] + c.noiseInTime[0];
        }
        EXPECT_GT(inTime, static_cast<int>(stream.frames.size()) / 2);
    }
}

// The replication data follows the elements the core codes, which keep the
// LFE choice of the configuration: a useLfe written into the record later
// must not send replication data for an LFE element (or leave a single
// element without it).
TEST(HeConformance, LfeWrittenAfterTheConfigurationKeepsTheStreamDecodable) {
    for (uint32_t channels : {4u, 6u, 8u})
        for (uint32_t lfe : {0u, 1u})
            for (uint32_t format : {NUBOENC_OUTPUT_ADTS, NUBOENC_OUTPUT_RAW}) {
                HeSettings s;
                s.channels = channels;
                s.outputFormat = format;
                s.useLfe = lfe;
                s.lfeWrittenAfter = static_cast<int>(1 - lfe);
                SCOPED_TRACE(std::to_string(channels) + " channels, useLfe " + std::to_string(lfe) +
                             " then " + std::to_string(1 - lfe) +
                             (format == NUBOENC_OUTPUT_RAW ? ", raw" : ", ADTS"));
                std::vector<std::vector<double>> input;
                for (uint32_t c = 0; c < channels; c++)
                    input.push_back(testsig::music(static_cast<int>(s.rate) / 2, s.rate, 3 + c));
                const HeStream stream = encodeHe(s, input);
                ASSERT_EQ(stream.contractError, "");
                const refdec::Decoded d = decodeHe(s, stream);
                EXPECT_EQ(d.errors, 0) << d.firstError;
                EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
                EXPECT_EQ(d.channels, static_cast<int>(channels));
            }
}

// A configuration that changes the LFE choice once the stream has begun
// (with the rate, as a host that reconfigures mid-stream may) keeps the
// stream's element layout: the replication data described for the frames in
// the core's pipeline follows the elements they are coded in. It once
// changed the core's layout at once, and sent replication data after an LFE
// element.
TEST(HeConformance, LfeConfiguredMidStreamKeepsTheLayout) {
    for (uint32_t channels : {4u, 6u})
        for (uint32_t lfe : {0u, 1u})
            for (uint32_t format : {NUBOENC_OUTPUT_ADTS, NUBOENC_OUTPUT_RAW}) {
                HeSettings h;
                h.channels = channels;
                h.outputFormat = format;
                h.useLfe = lfe;
                SCOPED_TRACE(std::to_string(channels) + " channels, useLfe " + std::to_string(lfe) +
                             (format == NUBOENC_OUTPUT_RAW ? ", raw" : ", ADTS"));
                testenc::Settings s = settingsOf(h);
                int frames = 0;
                s.onFrame = [&frames, lfe](nuboEncHandle enc, const std::vector<uint8_t> &) {
                    if (++frames != 3) return;
                    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(enc);
                    cfg->useLfe = 1 - lfe;
                    cfg->bitRate = 32000;
                    EXPECT_EQ(nuboEncSetConfiguration(enc, cfg), 1);
                };
                std::vector<std::vector<double>> input;
                for (uint32_t c = 0; c < channels; c++)
                    input.push_back(testsig::music(static_cast<int>(h.rate), h.rate, 3 + c));
                const HeStream stream = testenc::encodeChannels(s, input);
                ASSERT_EQ(stream.contractError, "");
                const refdec::Decoded d = testenc::decode(s, stream);
                EXPECT_EQ(d.errors, 0) << d.firstError;
                EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
                EXPECT_EQ(d.channels, static_cast<int>(channels));
                // Every ADTS header names the channel configuration of the
                // first.
                if (format == NUBOENC_OUTPUT_ADTS) {
                    const auto configuration = [](const std::vector<uint8_t> &f) {
                        return ((f[2] & 1) << 2) | (f[3] >> 6);
                    };
                    for (const auto &f : stream.frames)
                        EXPECT_EQ(configuration(f), configuration(stream.frames[0]));
                }
            }
}

// Float input far above full scale (up to where the interface limits it, and
// beyond) still gives a stream that FFmpeg's floating-point decoder turns
// into finite samples: the replicated band of such input once overflowed it.
TEST(HeConformance, FloatInputFarAboveFullScaleDecodesToFiniteSamples) {
    for (double level : {8388608.0, 32768000.0, 1e35})
        for (uint32_t channels : {1u, 3u}) {
            HeSettings s;
            s.rate = 22050;
            s.channels = channels;
            s.bitRate = 0;
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(channels) +
                         " channels");
            std::vector<std::vector<double>> input(channels);
            for (uint32_t c = 0; c < channels; c++)
                for (int i = 0; i < static_cast<int>(s.rate); i++)
                    input[c].push_back(level * std::sin(0.7 * i + c));
            const HeStream stream = encodeHe(s, input);
            ASSERT_EQ(stream.contractError, "");
            const refdec::Decoded d = decodeHe(s, stream);
            EXPECT_EQ(d.errors, 0) << d.firstError;
            size_t notFinite = 0;
            for (const auto &channel : d.pcm)
                for (float v : channel) notFinite += std::isfinite(v) ? 0 : 1;
            EXPECT_EQ(notFinite, 0u);
        }
}

TEST(HeConfiguration, RefusesWhatCannotBeCoded) {
    struct Case {
        const char *what;
        uint32_t rate, channels, mpegVersion, bitRate;
        int accepted;
        uint32_t quality = 100;
    };
    const Case cases[] = {
        {"44.1 kHz stereo", 44100, 2, NUBOENC_MPEG4, 24000, 1},
        {"22.05 kHz mono", 22050, 1, NUBOENC_MPEG4, 12000, 1},
        {"48 kHz, 8 channels", 48000, 8, NUBOENC_MPEG4, 20000, 1},
        // The lowest rates put the crossover below every layout that starts
        // at the lowest bands at 44.1 and 48 kHz.
        {"44.1 kHz at 8 kbit/s", 44100, 2, NUBOENC_MPEG4, 8000, 1},
        {"48 kHz at 1 bit/s", 48000, 1, NUBOENC_MPEG4, 1, 1},
        {"44.1 kHz at the lowest quality", 44100, 2, NUBOENC_MPEG4, 0, 1, 0},
        {"48 kHz at quality 10", 48000, 2, NUBOENC_MPEG4, 0, 1, 10},
        {"MPEG-2", 44100, 2, NUBOENC_MPEG2, 24000, 0},
        {"16 kHz", 16000, 2, NUBOENC_MPEG4, 16000, 0},
        {"11.025 kHz", 11025, 1, NUBOENC_MPEG4, 8000, 0},
        {"64 kHz", 64000, 2, NUBOENC_MPEG4, 24000, 0},
        {"96 kHz", 96000, 2, NUBOENC_MPEG4, 24000, 0},
        {"a rate without an index", 40000, 2, NUBOENC_MPEG4, 24000, 0},
        {"9 channels", 48000, 9, NUBOENC_MPEG4, 20000, 0},
        {"above the core's largest rate", 44100, 2, NUBOENC_MPEG4, 6 * 22050 + 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        nuboEncHandle h = nuboEncOpen(k.rate, k.channels, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        cfg->objectType = NUBOENC_HE_AAC;
        cfg->mpegVersion = k.mpegVersion;
        cfg->bitRate = k.bitRate;
        cfg->quantQuality = k.quality;
        cfg->psyModelIndex = 0;
        cfg->bandWidth = 0;
        EXPECT_EQ(nuboEncSetConfiguration(h, cfg), k.accepted);
        std::vector<float> pcm(1024 * k.channels, 0.0f);
        std::vector<unsigned char> out(768 * k.channels);
        const int first = nuboEncEncode(h, pcm.data(), 1024 * k.channels, out.data(),
                                        static_cast<int>(out.size()));
        if (k.accepted) {
            EXPECT_EQ(cfg->psyModelIndex, 1u); // the core always runs the perceptual engine
            EXPECT_EQ(first, 0);
            int result = -1;
            const std::vector<uint8_t> asc = ascread::fetch(h, &result);
            ASSERT_EQ(result, 0);
            // Object type 5, the core's rate index, then the output's.
            ASSERT_GE(asc.size(), 4u);
            const ascread::Fields f = ascread::readFields(asc);
            EXPECT_TRUE(f.read);
            EXPECT_EQ(f.objectType, 5);
            EXPECT_EQ(f.rateIndex, GetSRIndex(k.rate / 2));
            EXPECT_EQ(f.channelConfiguration, static_cast<int>(k.channels == 8 ? 7 : k.channels));
            EXPECT_EQ(f.extensionRateIndex, GetSRIndex(k.rate));
            EXPECT_EQ(f.coreObjectType, NUBOENC_LOW);
        } else {
            EXPECT_EQ(first, -1); // a refused object type is not coded
        }
        nuboEncClose(h);
    }
}

} // namespace
