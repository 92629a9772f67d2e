// High efficiency with parametric stereo (objectType 29): FFmpeg's decoder
// takes every stream without a single error, reports HE-AACv2 with two
// channels at the input's rate, returns exactly the frames the interface
// promises with the input at NUBOENC_HE_V2_DELAY, and the decoded channels
// follow the input's panning and coherence. The configuration refuses
// everything but two channels in MPEG-4.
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

#include "core/sample_rate_table.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"
#include "support/band_meter.h"
#include "support/decoder_config.h"
#include "support/encode.h"
#include "support/signals.h"

namespace {

constexpr int kFrame = 2048;
constexpr int kDelay = NUBOENC_HE_V2_DELAY;

struct Settings {
    uint32_t rate = 44100;
    uint32_t bitRate = 16000; // per channel
    uint32_t outputFormat = NUBOENC_OUTPUT_ADTS;
};

using Stream = testenc::Encoded;

std::string name(const Settings &s) {
    return std::to_string(s.rate) + " Hz, " +
           (s.outputFormat == NUBOENC_OUTPUT_RAW ? "raw" : "ADTS");
}

testenc::Settings settingsOf(const Settings &p) {
    testenc::Settings s;
    s.objectType = NUBOENC_HE_AAC_V2;
    s.sampleRate = p.rate;
    s.channels = 2;
    s.bitRate = p.bitRate;
    s.outputFormat = p.outputFormat;
    return s;
}

// Encodes a stereo pair (16-bit scale, float input), checking the calling
// contract.
Stream encodePair(const Settings &s, const std::vector<double> &left,
                  const std::vector<double> &right) {
    return testenc::encodeChannels(settingsOf(s), {left, right});
}

refdec::Decoded decodePair(const Settings &s, const Stream &stream) {
    return testenc::decode(settingsOf(s), stream);
}

[[maybe_unused]] double energy(const std::vector<float> &x, size_t first, size_t last) {
    double sum = 0.0;
    for (size_t i = first; i < last && i < x.size(); i++) sum += double(x[i]) * x[i];
    return sum;
}

[[maybe_unused]] double energy(const std::vector<double> &x, size_t first, size_t last) {
    double sum = 0.0;
    for (size_t i = first; i < last && i < x.size(); i++) sum += x[i] * x[i];
    return sum;
}

[[maybe_unused]] double db(double ratio) {
    return 10.0 * std::log10(ratio);
}

// Energies of a pair below a split frequency and between it and a top
// frequency over samples [first, first + whole blocks), from Hann-windowed
// transforms of 4096 samples.
class BandSplit {
public:
    template <typename T>
    BandSplit(const std::vector<T> &l, const std::vector<T> &r, size_t first, size_t last,
              double rate, double split, double top) {
        measure(l, first, last, rate, split, top, left_);
        measure(r, first, last, rate, split, top, right_);
    }
    double left(bool high) const { return left_[high ? 1 : 0] + 1e-9; }
    double right(bool high) const { return right_[high ? 1 : 0] + 1e-9; }

private:
    static constexpr int kBlock = 4096;

    // The core's band from the first bin above 0 Hz.
    template <typename T>
    static void measure(const std::vector<T> &x, size_t first, size_t last, double rate,
                        double split, double top, double *out) {
        const std::vector<float> samples(x.begin(), x.end());
        const bandmeter::BandMeter meter(rate, kBlock);
        out[0] = meter.energy(samples, first, last - first, 0.5 * rate / kBlock, split);
        out[1] = meter.energy(samples, first, last - first, split, top);
    }
    double left_[2], right_[2];
};

// Noise with the spectrum of the test music's range (a flat band plus the
// music's partials), the same in both channels before panning.
std::vector<double> source(int length, uint32_t rate, uint32_t seed) {
    std::vector<double> x = testsig::music(length, rate, seed);
    const std::vector<double> n = testsig::noise(length, 2000.0, seed + 100);
    for (int i = 0; i < length; i++) x[i] += n[i];
    return x;
}

// ---------------------------------------------------------------------------

TEST(HeV2Conformance, EveryRateAndFramingDecodesCleanly) {
    const Settings cases[] = {
        {44100, 16000, NUBOENC_OUTPUT_ADTS}, {44100, 12000, NUBOENC_OUTPUT_RAW},
        {48000, 16000, NUBOENC_OUTPUT_RAW},  {48000, 12000, NUBOENC_OUTPUT_ADTS},
        {32000, 12000, NUBOENC_OUTPUT_ADTS}, {32000, 16000, NUBOENC_OUTPUT_RAW},
    };
    for (const Settings &s : cases) {
        SCOPED_TRACE(name(s));
        const int length = static_cast<int>(s.rate) * 3 / 2 + 777; // not a whole frame
        const std::vector<double> x = source(length, s.rate, 11);
        std::vector<double> left(x), right(x);
        for (int i = 0; i < length; i++) right[i] *= 0.5;
        const Stream stream = encodePair(s, left, right);
        ASSERT_EQ(stream.contractError, "");
        const refdec::Decoded d = decodePair(s, stream);
        EXPECT_EQ(d.errors, 0) << d.firstError;
        EXPECT_EQ(d.frames, static_cast<int>(stream.frames.size()));
        EXPECT_EQ(d.profile, FF_PROFILE_AAC_HE_V2);
        EXPECT_EQ(d.sampleRate, static_cast<int>(s.rate));
        ASSERT_EQ(d.channels, 2);
        ASSERT_EQ(d.pcm[0].size(), stream.frames.size() * kFrame);
        // The rate is per input channel: the one coded channel carries both.
        size_t bytes = 0;
        for (const std::vector<uint8_t> &f : stream.frames) bytes += f.size();
        const double seconds = double(stream.frames.size()) * kFrame / s.rate;
        EXPECT_NEAR(8.0 * bytes / seconds / (2.0 * s.bitRate), 1.0,
                    0.15); // 1.5 s: the reservoir fills
        // The louder left channel comes back at the delay: its low band
        // (the core) resembles the input.
        const double snr = refdec::snr(left, d.pcm[0], kDelay, s.rate / 4, length);
        EXPECT_GT(snr, 3.0);
    }
}

TEST(HeV2Conformance, OutputIsTheInputAtTheDocumentedDelay) {
    // A click comes back at the delay (its peak within a few samples, as the
    // replicated band smears it), and a tone under the crossover lines up to
    // the sample in both channels.
    for (const uint32_t rate : {44100u, 32000u}) {
        SCOPED_TRACE(rate);
        const Settings s = {rate, 16000, NUBOENC_OUTPUT_RAW};
        const int length = static_cast<int>(rate) * 2;
        std::vector<double> click(length, 0.0);
        const int at = 12345;
        click[at] = 20000.0;
        const refdec::Decoded c = decodePair(s, encodePair(s, click, click));
        ASSERT_EQ(c.errors, 0) << c.firstError;
        for (const std::vector<float> &channel : c.pcm) {
            const auto peak =
                std::max_element(channel.begin(), channel.end(),
                                 [](float a, float b) { return std::fabs(a) < std::fabs(b); });
            EXPECT_NEAR(peak - channel.begin(), at + kDelay, 4);
        }
        const std::vector<double> tone = testsig::sine(length, 1000.0, rate, 8000.0);
        const refdec::Decoded t = decodePair(s, encodePair(s, tone, tone));
        ASSERT_EQ(t.errors, 0) << t.firstError;
        for (const std::vector<float> &channel : t.pcm) {
            const size_t first = rate / 4, last = length - rate / 4;
            const double aligned = refdec::snr(tone, channel, kDelay, first, last);
            EXPECT_GT(aligned, 25.0);
            EXPECT_GT(aligned, refdec::snr(tone, channel, kDelay + 1, first, last) + 6);
            EXPECT_GT(aligned, refdec::snr(tone, channel, kDelay - 1, first, last) + 6);
        }
    }
}

// A source panned across the image comes back where it was: the decoded
// channels' level difference follows the pan (a hard pan as far as the
// coarse grid reaches, 25 dB) and the pair keeps the input's total level,
// both in the core's band and in the replicated band.
TEST(HeV2Conformance, DecodedLevelsFollowThePan) {
    struct Pan {
        const char *what;
        double leftGain, rightGain;
    };
    const Pan pans[] = {
        {"hard left", 1.0, 0.0},  {"6 dB left", 1.0, 0.5},  {"centre", 0.8, 0.8},
        {"6 dB right", 0.5, 1.0}, {"hard right", 0.0, 1.0},
    };
    struct Source {
        const char *what;
        Settings settings;
        bool chord;
    };
    const Source sources[] = {
        {"noise and music, 44.1 kHz ADTS", {44100, 16000, NUBOENC_OUTPUT_ADTS}, false},
        {"chord, 48 kHz raw", {48000, 12000, NUBOENC_OUTPUT_RAW}, true},
        {"noise and music, 32 kHz raw", {32000, 16000, NUBOENC_OUTPUT_RAW}, false},
    };
    // The largest intensity difference the coarse grid codes.
    constexpr double kLargestDifferenceDb = 25.0;
    for (const Source &src : sources) {
        const Settings &s = src.settings;
        const int length = static_cast<int>(s.rate) * 3;
        std::vector<double> partials;
        for (double f = 173.0; f < s.rate * 0.45; f += 173.0) partials.push_back(f);
        const std::vector<double> x =
            src.chord ? testsig::chord(length, partials, s.rate, 500.0) : source(length, s.rate, 5);
        // The core's band and the replicated band, split at 5 kHz.
        const double crossover = 5000.0;
        for (const Pan &p : pans) {
            SCOPED_TRACE(std::string(src.what) + ", " + p.what);
            std::vector<double> left(x), right(x);
            for (int i = 0; i < length; i++) {
                left[i] *= p.leftGain;
                right[i] *= p.rightGain;
            }
            const Stream stream = encodePair(s, left, right);
            ASSERT_EQ(stream.contractError, "");
            const refdec::Decoded d = decodePair(s, stream);
            ASSERT_EQ(d.errors, 0) << d.firstError;
            ASSERT_EQ(d.channels, 2);
            const size_t first = s.rate / 2, last = length - s.rate / 2;
            for (const bool high : {false, true}) {
                SCOPED_TRACE(high ? "replicated band" : "core band");
                // Below the top of the replicated band.
                const double top = 0.95 * stream.bandWidth;
                const BandSplit in(left, right, first, last, s.rate, crossover, top);
                const BandSplit out(d.pcm[0], d.pcm[1], first + kDelay, last + kDelay, s.rate,
                                    crossover, top);
                const double inDifference = std::clamp(db(in.left(high) / in.right(high)),
                                                       -kLargestDifferenceDb, kLargestDifferenceDb);
                EXPECT_NEAR(db(out.left(high) / out.right(high)), inDifference, 2.5);
                EXPECT_NEAR(
                    db((out.left(high) + out.right(high)) / (in.left(high) + in.right(high))), 0.0,
                    1.0);
            }
        }
    }
}

// A centred source in the core's band and a hard-panned one in the
// replicated band: each band keeps its level, as the downmix carries the
// pair's energy band by band (one gain for the whole band would leave the
// replicated band 3.3 dB low here).
TEST(HeV2Conformance, SourcesPannedApartKeepTheirLevelsBandByBand) {
    const Settings s = {44100, 16000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 3;
    std::vector<double> low, high;
    for (double f = 211.0; f < 4900.0; f += 211.0) low.push_back(f);
    for (double f = 7000.0; f < 13000.0; f += 97.0) high.push_back(f);
    const std::vector<double> centre = testsig::chord(length, low, s.rate, 1500.0);
    const std::vector<double> side = testsig::chord(length, high, s.rate, 500.0);
    std::vector<double> left(centre), right(centre);
    for (int i = 0; i < length; i++) left[i] += side[i];
    const Stream stream = encodePair(s, left, right);
    ASSERT_EQ(stream.contractError, "");
    const refdec::Decoded d = decodePair(s, stream);
    ASSERT_EQ(d.errors, 0) << d.firstError;
    const size_t first = s.rate / 2, last = length - s.rate / 2;
    const double top = 0.95 * stream.bandWidth;
    const BandSplit in(left, right, first, last, s.rate, 5000.0, top);
    const BandSplit out(d.pcm[0], d.pcm[1], first + kDelay, last + kDelay, s.rate, 5000.0, top);
    for (const bool band : {false, true}) {
        SCOPED_TRACE(band ? "replicated band, hard left" : "core band, centred");
        EXPECT_NEAR(db((out.left(band) + out.right(band)) / (in.left(band) + in.right(band))), 0.0,
                    1.0);
    }
    EXPECT_NEAR(db(out.left(false) / out.right(false)), 0.0, 1.0);
    EXPECT_GT(db(out.left(true) / out.right(true)), 20.0);
}

// Tones in neighbouring parameter bands, one in each half of the QMF
// bands that the hybrid split halves (and in the lowest QMF band's
// sub-bands), each panned to its own side, come back on their sides: the
// split measures the halves where a decoder applies them.
TEST(HeV2Conformance, NeighbouringBandsKeepTheirSides) {
    const Settings s = {44100, 16000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 3;
    // QMF bands are 344.5 Hz wide at 44.1 kHz.
    struct Pair {
        double leftTone, rightTone;
    };
    const Pair pairs[] = {{400.0, 620.0}, {980.0, 750.0}, {120.0, 250.0}, {1500.0, 1900.0}};
    for (const Pair &p : pairs) {
        SCOPED_TRACE(std::to_string(p.leftTone) + " Hz left, " + std::to_string(p.rightTone) +
                     " Hz right");
        const std::vector<double> left = testsig::sine(length, p.leftTone, s.rate, 6000.0);
        const std::vector<double> right = testsig::sine(length, p.rightTone, s.rate, 6000.0);
        const refdec::Decoded d = decodePair(s, encodePair(s, left, right));
        ASSERT_EQ(d.errors, 0) << d.firstError;
        const size_t first = s.rate / 2 + kDelay, last = length - s.rate / 2 + kDelay;
        auto toneEnergy = [&](const std::vector<float> &x, double f) {
            std::complex<double> sum = 0.0;
            for (size_t i = first; i < last; i++)
                sum += double(x[i]) * std::polar(1.0, -2 * M_PI * f * i / s.rate);
            return std::norm(sum);
        };
        EXPECT_GT(db(toneEnergy(d.pcm[0], p.leftTone) / toneEnergy(d.pcm[1], p.leftTone)), 12.0);
        EXPECT_GT(db(toneEnergy(d.pcm[1], p.rightTone) / toneEnergy(d.pcm[0], p.rightTone)), 12.0);
    }
}

// Coherence: a pair of unrelated noises comes back as two channels that
// are nearly unrelated too (the decoder decorrelates), a centred source as
// two nearly equal channels.
TEST(HeV2Conformance, DecodedCoherenceFollowsTheInput) {
    const Settings s = {44100, 16000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 3;
    const std::vector<double> a = testsig::noise(length, 3000.0, 21),
                              b = testsig::noise(length, 3000.0, 22);
    struct Case {
        const char *what;
        const std::vector<double> &left, &right;
        double lowest, highest; // of the decoded normalised correlation
    };
    const Case cases[] = {{"unrelated", a, b, -0.3, 0.3}, {"centred", a, a, 0.9, 1.0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const refdec::Decoded d = decodePair(s, encodePair(s, k.left, k.right));
        ASSERT_EQ(d.errors, 0) << d.firstError;
        double cross = 0.0;
        const size_t first = s.rate / 2 + kDelay, last = length - s.rate / 2 + kDelay;
        for (size_t i = first; i < last; i++) cross += double(d.pcm[0][i]) * d.pcm[1][i];
        const double rho =
            cross / std::sqrt(energy(d.pcm[0], first, last) * energy(d.pcm[1], first, last));
        EXPECT_GE(rho, k.lowest);
        EXPECT_LE(rho, k.highest);
    }
}

TEST(HeV2Configuration, TakesTwoChannelsOfMpeg4Only) {
    struct Case {
        const char *what;
        uint32_t rate, channels, mpegVersion;
        int accepted;
    };
    const Case cases[] = {
        {"44.1 kHz stereo", 44100, 2, NUBOENC_MPEG4, 1},
        {"24 kHz stereo", 24000, 2, NUBOENC_MPEG4, 1},
        {"mono", 44100, 1, NUBOENC_MPEG4, 0},
        {"six channels", 48000, 6, NUBOENC_MPEG4, 0},
        {"MPEG-2", 44100, 2, NUBOENC_MPEG2, 0},
        {"16 kHz", 16000, 2, NUBOENC_MPEG4, 0},
        {"96 kHz", 96000, 2, NUBOENC_MPEG4, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        nuboEncHandle h = nuboEncOpen(k.rate, k.channels, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        cfg->objectType = NUBOENC_HE_AAC_V2;
        cfg->mpegVersion = k.mpegVersion;
        cfg->bitRate = 12000;
        cfg->bandWidth = 0;
        EXPECT_EQ(nuboEncSetConfiguration(h, cfg), k.accepted);
        std::vector<float> pcm(1024 * k.channels, 0.0f);
        std::vector<unsigned char> out(768 * k.channels);
        const int first = nuboEncEncode(h, pcm.data(), 1024 * k.channels, out.data(),
                                        static_cast<int>(out.size()));
        if (k.accepted) {
            EXPECT_EQ(first, 0);
            int result = -1;
            const std::vector<uint8_t> asc = ascread::fetch(h, &result);
            ASSERT_EQ(result, 0);
            // Object type 29, the core's rate index, one channel, the
            // output's rate index, then Low Complexity.
            ASSERT_EQ(asc.size(), 4u);
            const ascread::Fields f = ascread::readFields(asc);
            EXPECT_TRUE(f.read);
            EXPECT_EQ(f.objectType, 29);
            EXPECT_EQ(f.rateIndex, GetSRIndex(k.rate / 2));
            EXPECT_EQ(f.channelConfiguration, 1);
            EXPECT_EQ(f.extensionRateIndex, GetSRIndex(k.rate));
            EXPECT_EQ(f.coreObjectType, NUBOENC_LOW);
        } else {
            EXPECT_EQ(first, -1); // a refused object type is not coded
        }
        nuboEncClose(h);
    }
}

// The one coded channel carries the rate of both input channels, up to the
// core's largest rate; a rate whose double does not fit 32 bits is refused
// like any other rate above it, not taken for what is left of it.
TEST(HeV2Configuration, RefusesRatesAboveTheCoresLargestOnceDoubled) {
    const uint32_t largest = MaxBitrate(22050) / 2;
    const struct {
        uint32_t bitRate;
        int accepted;
    } cases[] = {{largest, 1},
                 {largest + 1, 0},
                 {0x80000000u, 0},
                 {0x80000000u + 1000, 0},
                 {0xFFFFFFFFu, 0}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.bitRate);
        nuboEncHandle h = nuboEncOpen(44100, 2, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        cfg->objectType = NUBOENC_HE_AAC_V2;
        cfg->bitRate = k.bitRate;
        cfg->bandWidth = 0;
        EXPECT_EQ(nuboEncSetConfiguration(h, cfg), k.accepted);
        nuboEncClose(h);
    }
}

// Switching between objectType 5 and 29 before the first frame takes the
// new kind; once coding has begun, the other kind is refused.
TEST(HeV2Configuration, SwitchesKindOnlyBeforeCodingBegins) {
    nuboEncHandle h = nuboEncOpen(44100, 2, nullptr, nullptr);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = NUBOENC_HE_AAC;
    cfg->bitRate = 16000;
    ASSERT_EQ(nuboEncSetConfiguration(h, cfg), 1);
    cfg->objectType = NUBOENC_HE_AAC_V2;
    ASSERT_EQ(nuboEncSetConfiguration(h, cfg), 1);
    int result = -1;
    const std::vector<uint8_t> asc = ascread::fetch(h, &result);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(ascread::readFields(asc).objectType, 29);
    std::vector<float> pcm(2048, 100.0f);
    std::vector<unsigned char> out(4096);
    for (int i = 0; i < 4; i++) nuboEncEncode(h, pcm.data(), 2048, out.data(), 4096);
    cfg->objectType = NUBOENC_HE_AAC;
    EXPECT_EQ(nuboEncSetConfiguration(h, cfg), 0);
    nuboEncClose(h);
}

// A source that jumps between the sides every 4000 samples (across frame
// borders and inside frames) is heard on the wrong side only briefly: the
// stereo envelopes are placed where a decoder applies them.
TEST(HeV2Conformance, PanChangesFollowInTime) {
    const Settings s = {44100, 16000, NUBOENC_OUTPUT_RAW};
    const int length = 44100 * 4;
    const std::vector<double> x = testsig::noise(length, 3000.0, 3);
    std::vector<double> left(x), right(x);
    constexpr int kSegment = 4000;
    auto onLeft = [&](int i) { return (i / kSegment) % 2 == 0; };
    for (int i = 0; i < length; i++) (onLeft(i) ? right : left)[i] = 0.0;
    const refdec::Decoded d = decodePair(s, encodePair(s, left, right));
    ASSERT_EQ(d.errors, 0) << d.firstError;
    double wrong = 0.0, meant = 0.0;
    for (int i = s.rate / 2; i < length - static_cast<int>(s.rate / 2); i++) {
        const double l = d.pcm[0][i + kDelay], r = d.pcm[1][i + kDelay];
        wrong += onLeft(i) ? r * r : l * l;
        meant += onLeft(i) ? l * l : r * r;
    }
    // Measured on the envelope grid of the replication data instead, the
    // wrong side gets 2 dB more.
    EXPECT_LT(db(wrong / meant), -10.0);
}

} // namespace
