// The host layer's LATM and LOAS framing: what it writes read back field by
// field by the tests' own reader and checked against the library's
// configuration, and LOAS streams played by FFmpeg's "loas" demuxer and its
// LATM decoder, at the exact length, aligned to the input and identical to
// a decode of the raw frames. Plain LATM is put behind the tests' own LOAS
// headers for FFmpeg (whose LATM decoder takes nothing else); out of band,
// the access units are decoded with the configuration the StreamMuxConfig
// carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "host/decoder_configuration.h"
#include "host/frame_timing.h"
#include "host/latm.h"
#include "support/aac_decoder.h"
#include "support/cli_media.h"
#include "support/decoder_config.h"
#include "support/encode.h"
#include "support/frame_padding.h"
#include "support/latm_reader.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

using host::LatmFraming;
using host::LatmWriter;

const char *framingName(LatmFraming framing) {
    return framing == LatmFraming::Loas     ? "LOAS"
           : framing == LatmFraming::InBand ? "LATM in band"
                                            : "LATM out of band";
}

// What a writer made of a stream: the bytes of a LOAS or in-band LATM
// stream, or one packet per access unit out of band.
struct Framed {
    std::vector<uint8_t> stream;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<uint8_t> muxConfig;
};

Framed frame(LatmFraming framing, const std::vector<uint8_t> &config, int interval,
             const std::vector<std::vector<uint8_t>> &units) {
    LatmWriter writer(framing, config, interval);
    Framed out;
    out.muxConfig = writer.streamMuxConfig();
    std::vector<uint8_t> buffer;
    for (const std::vector<uint8_t> &unit : units) {
        buffer.assign(writer.maxFrameBytes(unit.size()), 0);
        const bool withConfig = writer.configDue();
        const int bytes = writer.write(unit.data(), unit.size(), buffer.data(), buffer.size());
        EXPECT_GT(bytes, 0) << unit.size();
        if (bytes <= 0) continue;
        EXPECT_EQ(static_cast<size_t>(bytes), writer.frameBytes(unit.size(), withConfig));
        out.packets.emplace_back(buffer.begin(), buffer.begin() + bytes);
        out.stream.insert(out.stream.end(), buffer.begin(), buffer.begin() + bytes);
    }
    return out;
}

latmread::Stream readBack(LatmFraming framing, const Framed &framed) {
    switch (framing) {
    case LatmFraming::Loas:
        return latmread::readLoas(framed.stream);
    case LatmFraming::InBand:
        return latmread::readLatm(framed.stream);
    default:
        return latmread::readOutOfBand(framed.packets, framed.muxConfig);
    }
}

// Every field of a StreamMuxConfig of one AAC stream, its inline
// AudioSpecificConfig against the library's (bit for bit and as fields).
void expectMuxConfig(const latmread::MuxConfig &m, const std::vector<uint8_t> &config) {
    EXPECT_EQ(m.audioMuxVersion, 0);
    EXPECT_EQ(m.allStreamsSameTimeFraming, 1);
    EXPECT_EQ(m.numSubFrames, 0);
    EXPECT_EQ(m.numProgram, 0);
    EXPECT_EQ(m.numLayer, 0);
    EXPECT_EQ(m.frameLengthType, 0);
    EXPECT_EQ(m.latmBufferFullness, 0xFF);
    EXPECT_EQ(m.otherDataPresent, 0);
    EXPECT_EQ(m.crcCheckPresent, 0);
    EXPECT_EQ(m.audio.bytes, config);
    const ascread::Fields library = ascread::readFields(config);
    ASSERT_TRUE(library.read);
    EXPECT_EQ(m.audio.objectType, library.objectType);
    EXPECT_EQ(m.audio.rateIndex, library.rateIndex);
    EXPECT_EQ(m.audio.channelConfiguration, library.channelConfiguration);
    EXPECT_EQ(m.audio.extensionRateIndex, library.extensionRateIndex);
    EXPECT_EQ(m.audio.coreObjectType, library.coreObjectType);
    EXPECT_EQ(m.audio.frameLengthFlag << 2 | m.audio.dependsOnCoreCoder << 1 |
                  m.audio.extensionFlag,
              library.coreFlags);
}

// The framing of each access unit: the units themselves, their lengths in
// runs of 255, and the StreamMuxConfig exactly where the interval puts it.
void expectElements(const latmread::Stream &read, LatmFraming framing, int interval,
                    const std::vector<std::vector<uint8_t>> &units,
                    const std::vector<uint8_t> &config) {
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.elements.size(), units.size());
    if (framing == LatmFraming::OutOfBand) expectMuxConfig(read.outOfBand, config);
    for (size_t i = 0; i < units.size(); ++i) {
        SCOPED_TRACE("access unit " + std::to_string(i));
        const latmread::Element &e = read.elements[i];
        EXPECT_EQ(e.payload, units[i]);
        std::vector<uint8_t> lengths(units[i].size() / 255, 255);
        lengths.push_back(static_cast<uint8_t>(units[i].size() % 255));
        EXPECT_EQ(e.lengthBytes, lengths);
        const bool configured = framing != LatmFraming::OutOfBand && i % interval == 0;
        EXPECT_EQ(e.hasConfig, configured);
        EXPECT_EQ(e.useSameStreamMux, framing == LatmFraming::OutOfBand ? -1 : configured ? 0 : 1);
        if (e.hasConfig) expectMuxConfig(e.config, config);
        if (framing == LatmFraming::Loas) {
            EXPECT_EQ(read.loasLengths[i], static_cast<int>(e.bytes.size()));
            EXPECT_LE(e.bytes.size(), host::kLoasMaxElementBytes);
        }
    }
}

// ---------------------------------------------------------------------------
// Streams of the library, every framing.

struct StreamCase {
    const char *name;
    uint32_t objectType;
    uint32_t channels;
    uint32_t sampleRate;
    uint32_t bitRate; // per channel
    LatmFraming framing;
    int interval; // 0: the host layer's default
};

void PrintTo(const StreamCase &c, std::ostream *os) {
    *os << c.name;
}

// Channel 0 sweeps (it shows the alignment); the others hold a tone each,
// the LFE of 5.1 a low one.
std::vector<std::vector<double>> input(uint32_t channels, uint32_t rate, int length) {
    std::vector<std::vector<double>> x;
    for (uint32_t c = 0; c < channels; ++c) {
        if (c == 0) {
            x.push_back(clitest::sweep(length, rate, 200.0, 5000.0, 8000.0));
            continue;
        }
        const double f = channels == 6 && c == 5 ? 60.0 : 330.0 + 220.0 * c;
        x.push_back(clitest::tones({f}, length, rate, 6000.0)[0]);
    }
    return x;
}

double rms(const std::vector<float> &x, size_t first, size_t length, double scale) {
    double sum = 0;
    for (size_t i = first; i < first + length && i < x.size(); ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(length)) * scale;
}

double rms(const std::vector<double> &x, size_t first, size_t length) {
    double sum = 0;
    for (size_t i = first; i < first + length && i < x.size(); ++i) sum += x[i] * x[i];
    return std::sqrt(sum / static_cast<double>(length));
}

// The decoded stream against the input: the exact length, channel 0 at the
// decoder's delay, each tone at its speaker (FFmpeg gives 5.1 as FL FR FC
// LFE BL BR; the encoder codes C, L R, Ls Rs, LFE) with its level.
void expectInput(const clitest::Media &m, const StreamCase &p,
                 const std::vector<std::vector<double>> &x, size_t frames) {
    const host::FrameTiming timing = host::frameTiming(p.objectType);
    // FFmpeg plays high-efficiency mono as two equal channels (object type
    // 5 leaves room for parametric stereo).
    const bool twoOfMono = host::highEfficiency(p.objectType) && p.channels == 1;
    ASSERT_EQ(m.channels, twoOfMono ? 2 : static_cast<int>(p.channels));
    if (twoOfMono) {
        EXPECT_EQ(m.pcm[0], m.pcm[1]);
    }
    EXPECT_EQ(static_cast<int64_t>(frames), timing.frameCount(static_cast<int64_t>(x[0].size())));
    EXPECT_EQ(m.pcm[0].size(), frames * static_cast<size_t>(timing.frameSamples));
    const size_t first = p.sampleRate / 2, length = 8192;
    double corr = 0;
    const std::vector<double> sweep(x[0].begin(), x[0].end());
    const std::vector<int> decoded =
        p.channels == 6 ? std::vector<int>{2, 0, 1, 4, 5, 3} : std::vector<int>{0, 1};
    EXPECT_EQ(clitest::bestLag(sweep, first, length, m.pcm[decoded[0]], timing.decoderDelay - 400,
                               timing.decoderDelay + 400, &corr),
              timing.decoderDelay);
    EXPECT_GT(corr, 0.9);
    for (uint32_t c = 1; c < p.channels; ++c) {
        SCOPED_TRACE("channel " + std::to_string(c));
        const std::vector<float> &y = m.pcm[decoded[c]];
        const size_t at = first + static_cast<size_t>(timing.decoderDelay);
        const double f = p.channels == 6 && c == 5 ? 60.0 : 330.0 + 220.0 * c;
        EXPECT_NEAR(clitest::dominantFrequency(y, p.sampleRate, at, length), f, 3.0);
        const double ratio = rms(y, at, length, 32768.0) / rms(x[c], first, length);
        EXPECT_NEAR(20 * std::log10(ratio), 0.0, 1.5);
    }
}

// The decoded samples of the transport against those of the raw frames.
void expectSameSamples(const clitest::Media &m, const refdec::Decoded &raw) {
    ASSERT_EQ(m.pcm.size(), raw.pcm.size());
    for (size_t c = 0; c < raw.pcm.size(); ++c) {
        ASSERT_EQ(m.pcm[c].size(), raw.pcm[c].size());
        double most = 0;
        for (size_t i = 0; i < raw.pcm[c].size(); ++i)
            most = std::max(most, std::fabs(m.pcm[c][i] * 32768.0 - raw.pcm[c][i]));
        EXPECT_LT(most, 1e-3) << "channel " << c;
    }
}

// FFmpeg's view of a LOAS stream, from a file as a player opens it.
clitest::Media play(const std::vector<uint8_t> &loas) {
    clitest::TempDir dir;
    clitest::writeFile(dir / "stream.loas", std::string(loas.begin(), loas.end()));
    return clitest::probe(dir / "stream.loas");
}

int expectedProfile(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC      ? FF_PROFILE_AAC_HE
           : objectType == NUBOENC_HE_AAC_V2 ? FF_PROFILE_AAC_HE_V2
                                             : FF_PROFILE_AAC_LOW;
}

class LatmStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(LatmStreams, ReadBackAndPlayedAsCoded) {
    const StreamCase &p = GetParam();
    testenc::Settings s;
    s.objectType = p.objectType;
    s.channels = p.channels;
    s.sampleRate = p.sampleRate;
    s.bitRate = p.bitRate;
    s.psyModelIndex = 1;
    s.outputFormat = NUBOENC_OUTPUT_RAW;
    const int length = static_cast<int>(p.sampleRate) * 3 / 2 + 777;
    const std::vector<std::vector<double>> x = input(p.channels, p.sampleRate, length);
    const testenc::Encoded coded = testenc::encodeChannels(s, x);
    ASSERT_EQ(coded.contractError, "");
    const host::FrameTiming timing = host::frameTiming(p.objectType);
    const int interval = p.interval
                             ? p.interval
                             : host::defaultLatmConfigInterval(p.sampleRate, timing.frameSamples);
    const Framed framed = frame(p.framing, coded.config, interval, coded.frames);
    const latmread::Stream read = readBack(p.framing, framed);
    expectElements(read, p.framing, interval, coded.frames, coded.config);
    if (read.elements.size() != coded.frames.size()) return;

    const refdec::Decoded raw = testenc::decode(s, coded);
    ASSERT_EQ(raw.errors, 0) << raw.firstError;
    if (p.framing == LatmFraming::OutOfBand) {
        // What a receiver of the session description decodes: the access
        // units with the configuration its config= parameter holds.
        std::vector<std::vector<uint8_t>> units;
        for (const latmread::Element &e : read.elements) units.push_back(e.payload);
        const refdec::Decoded d =
            refdec::decode(units, read.outOfBand.audio.bytes, p.sampleRate, p.channels);
        EXPECT_EQ(d.errors, 0) << d.firstError;
        EXPECT_EQ(d.pcm, raw.pcm);
        return;
    }
    const clitest::Media m =
        play(p.framing == LatmFraming::Loas ? framed.stream : latmread::wrapInLoas(read.elements));
    ASSERT_TRUE(m.opened) << m.error;
    EXPECT_EQ(m.formatName, "loas");
    EXPECT_EQ(m.codecName, "aac_latm");
    EXPECT_EQ(m.decodeErrors, 0);
    EXPECT_EQ(m.profile, expectedProfile(p.objectType));
    EXPECT_EQ(m.sampleRate, static_cast<int>(p.sampleRate));
    expectSameSamples(m, raw);
    expectInput(m, p, x, coded.frames.size());
}

INSTANTIATE_TEST_SUITE_P(
    Host, LatmStreams,
    testing::Values(
        StreamCase{"lcMonoConfigEveryFrame", NUBOENC_LOW, 1, 44100, 64000, LatmFraming::Loas, 1},
        StreamCase{"lcStereoConfigHalfSecond", NUBOENC_LOW, 2, 48000, 64000, LatmFraming::Loas, 0},
        StreamCase{"lc51ConfigEveryFifth", NUBOENC_LOW, 6, 48000, 56000, LatmFraming::Loas, 5},
        StreamCase{"heStereoConfigEveryFrame", NUBOENC_HE_AAC, 2, 44100, 24000, LatmFraming::Loas,
                   1},
        StreamCase{"heMonoConfigHalfSecond", NUBOENC_HE_AAC, 1, 48000, 32000, LatmFraming::Loas, 0},
        StreamCase{"he51ConfigEveryThird", NUBOENC_HE_AAC, 6, 48000, 20000, LatmFraming::Loas, 3},
        StreamCase{"heV2ConfigEveryFrame", NUBOENC_HE_AAC_V2, 2, 48000, 16000, LatmFraming::Loas,
                   1},
        StreamCase{"heV2ConfigHalfSecond", NUBOENC_HE_AAC_V2, 2, 44100, 12000, LatmFraming::Loas,
                   0},
        StreamCase{"lcStereoInBand", NUBOENC_LOW, 2, 44100, 64000, LatmFraming::InBand, 4},
        StreamCase{"heStereoInBand", NUBOENC_HE_AAC, 2, 48000, 24000, LatmFraming::InBand, 1},
        StreamCase{"heV2InBand", NUBOENC_HE_AAC_V2, 2, 44100, 16000, LatmFraming::InBand, 0},
        StreamCase{"lcStereoOutOfBand", NUBOENC_LOW, 2, 44100, 64000, LatmFraming::OutOfBand, 1},
        StreamCase{"lc51OutOfBand", NUBOENC_LOW, 6, 48000, 48000, LatmFraming::OutOfBand, 1},
        StreamCase{"heV2OutOfBand", NUBOENC_HE_AAC_V2, 2, 48000, 16000, LatmFraming::OutOfBand, 1}),
    [](const testing::TestParamInfo<StreamCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Access units whose lengths the framing treats specially.

// The configuration of LC at 44.1 kHz in stereo: 2 bytes, 16 bits.
const std::vector<uint8_t> kStereoLc = {0x12, 0x10};

std::vector<uint8_t> pattern(size_t bytes, unsigned seed) {
    std::vector<uint8_t> unit(bytes);
    for (size_t i = 0; i < bytes; ++i) unit[i] = static_cast<uint8_t>(i * 37 + seed * 101 + 11);
    return unit;
}

// Each length twice, first with the StreamMuxConfig, then without; a plain
// and a program-config (quad) configuration.
TEST(LatmLengths, PayloadLengthsInRunsOf255) {
    host::ElementPlan quad;
    std::string error;
    ASSERT_TRUE(host::planElements({host::Speaker::FrontLeft, host::Speaker::FrontRight,
                                    host::Speaker::BackLeft, host::Speaker::BackRight},
                                   quad, error));
    ASSERT_EQ(quad.channelConfiguration, 0);
    const std::vector<uint8_t> quadLc = host::buildAudioSpecificConfig(NUBOENC_LOW, 48000, quad);
    std::vector<std::vector<uint8_t>> units;
    for (size_t bytes : {1, 254, 255, 256, 509, 510, 511, 765, 766, 2000})
        for (unsigned copy = 0; copy < 2; ++copy) units.push_back(pattern(bytes, copy));
    for (const std::vector<uint8_t> *config : {&kStereoLc, &quadLc})
        for (LatmFraming framing :
             {LatmFraming::Loas, LatmFraming::InBand, LatmFraming::OutOfBand}) {
            SCOPED_TRACE(std::string(framingName(framing)) + ", configuration of " +
                         std::to_string(config->size()) + " bytes");
            const Framed framed = frame(framing, *config, 2, units);
            const latmread::Stream read = readBack(framing, framed);
            expectElements(read, framing, 2, units, *config);
            if (framing == LatmFraming::OutOfBand || config != &quadLc || read.elements.empty())
                continue;
            const latmread::AudioConfig &audio = read.elements[0].config.audio;
            EXPECT_EQ(audio.front, static_cast<int>(quad.front.size()));
            EXPECT_EQ(audio.side, static_cast<int>(quad.side.size()));
            EXPECT_EQ(audio.back, static_cast<int>(quad.back.size()));
            EXPECT_EQ(audio.lfe, static_cast<int>(quad.lfeTags.size()));
        }
}

// The largest LOAS frame holds an AudioMuxElement of 8191 bytes: with the
// 45 bits of this StreamMuxConfig an access unit of 8153 bytes (8153 + 31
// length bytes + 7), without it one of 8158 (8158 + 31 + 2). One byte more
// is refused and leaves the caller's buffer and the writer as they were;
// out of sync words, LATM takes any length.
TEST(LatmLengths, LoasElementsEndAt8191Bytes) {
    LatmWriter writer(LatmFraming::Loas, kStereoLc, 2);
    std::vector<uint8_t> out(9000, 0xAA);
    const std::vector<uint8_t> untouched = out;
    EXPECT_EQ(writer.write(pattern(8154, 0).data(), 8154, out.data(), out.size()),
              LatmWriter::kTooLong);
    EXPECT_EQ(out, untouched);
    EXPECT_TRUE(writer.configDue());
    EXPECT_EQ(writer.write(pattern(8153, 0).data(), 8153, out.data(), 8193), LatmWriter::kNoRoom);
    EXPECT_EQ(out, untouched);
    std::vector<uint8_t> stream;
    ASSERT_EQ(writer.write(pattern(8153, 0).data(), 8153, out.data(), out.size()), 8194);
    stream.insert(stream.end(), out.begin(), out.begin() + 8194);
    EXPECT_FALSE(writer.configDue());
    EXPECT_EQ(writer.write(pattern(8159, 1).data(), 8159, out.data(), out.size()),
              LatmWriter::kTooLong);
    ASSERT_EQ(writer.write(pattern(8158, 1).data(), 8158, out.data(), out.size()), 8194);
    stream.insert(stream.end(), out.begin(), out.begin() + 8194);
    const latmread::Stream read = latmread::readLoas(stream);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.loasLengths, (std::vector<int>{8191, 8191}));
    ASSERT_EQ(read.elements.size(), 2u);
    EXPECT_EQ(read.elements[0].payload, pattern(8153, 0));
    EXPECT_EQ(read.elements[1].payload, pattern(8158, 1));

    const std::vector<std::vector<uint8_t>> large = {pattern(20000, 2), pattern(9000, 3)};
    const Framed latm = frame(LatmFraming::InBand, kStereoLc, 1, large);
    expectElements(latmread::readLatm(latm.stream), LatmFraming::InBand, 1, large, kStereoLc);
}

// Real frames grown with fill elements to 255 and 510 bytes, to one byte
// either side of those, and to the largest a LOAS frame carries with the
// configuration in it: FFmpeg plays them, sample for sample as the frames
// themselves.
TEST(LatmLengths, FramesOfThoseLengthsPlay) {
    for (uint32_t objectType : {NUBOENC_LOW, NUBOENC_HE_AAC_V2}) {
        SCOPED_TRACE(objectType);
        testenc::Settings s;
        s.objectType = objectType;
        s.sampleRate = 44100;
        // Frames of 248 bytes at most, which fill elements grow to 255.
        s.bitRate = objectType == NUBOENC_LOW ? 16000 : 8000;
        s.psyModelIndex = 1;
        s.outputFormat = NUBOENC_OUTPUT_RAW;
        const testenc::Encoded coded = testenc::encodeChannels(s, input(2, 44100, 60000));
        ASSERT_EQ(coded.contractError, "");
        LatmWriter writer(LatmFraming::Loas, coded.config, 1);
        size_t largest = host::kLoasMaxElementBytes;
        while (writer.frameBytes(largest, true) - host::kLoasHeaderBytes > 8191) --largest;
        const size_t lengths[] = {255, 510, 254, 256, 509, 511, largest};
        std::vector<std::vector<uint8_t>> grown;
        for (size_t i = 0; i < coded.frames.size(); ++i) {
            grown.push_back(framepad::padTo(coded.frames[i], lengths[i % 7]));
            ASSERT_EQ(grown.back().size(), lengths[i % 7]) << "frame " << i;
        }
        const Framed framed = frame(LatmFraming::Loas, coded.config, 1, grown);
        const latmread::Stream read = latmread::readLoas(framed.stream);
        expectElements(read, LatmFraming::Loas, 1, grown, coded.config);
        ASSERT_EQ(read.loasLengths.size(), grown.size());
        EXPECT_EQ(*std::max_element(read.loasLengths.begin(), read.loasLengths.end()), 8191);
        const clitest::Media m = play(framed.stream);
        EXPECT_EQ(m.decodeErrors, 0);
        expectSameSamples(m, testenc::decode(s, coded));
    }
}

// The reader is the judge of the tests above: it finds a stream that
// starts without a configuration, a wrong length, a lost sync word and a
// payload length that does not add up.
TEST(LatmReader, FindsWhatIsOutOfPlace) {
    const std::vector<std::vector<uint8_t>> units = {pattern(300, 0), pattern(40, 1)};
    const Framed framed = frame(LatmFraming::Loas, kStereoLc, 1, units);
    ASSERT_EQ(latmread::readLoas(framed.stream).error, "");
    struct Damage {
        const char *what;
        size_t byte;
        uint8_t flip;
        const char *found;
    };
    const Damage damages[] = {
        {"useSameStreamMux 1 first", 3, 0x80, "before any StreamMuxConfig"},
        {"a length one byte short", 2, 0x01, ""},
        {"no sync word", 0, 0x10, "no sync word"},
        {"a PayloadLengthInfo run shortened", 9, 0x80, ""},
    };
    for (const Damage &d : damages) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> bad = framed.stream;
        bad[d.byte] ^= d.flip;
        const std::string error = latmread::readLoas(bad).error;
        EXPECT_NE(error, "");
        EXPECT_NE(error.find(d.found), std::string::npos) << error;
    }
}

// The session description's config= for LC at 44.1 kHz in stereo, from the
// fields by hand: 0 1 000000 0000 000, the configuration 00010 0100 0010
// 000, 000 11111111 0 0, and four bits of padding.
TEST(LatmWriterTest, SessionDescriptionConfig) {
    const LatmWriter writer(LatmFraming::OutOfBand, kStereoLc, 1);
    EXPECT_EQ(writer.streamMuxConfigHex(), "400024203fc0");
    EXPECT_FALSE(writer.configDue());
    EXPECT_EQ(host::defaultLatmConfigInterval(44100, 1024), 21);
    EXPECT_EQ(host::defaultLatmConfigInterval(48000, 2048), 11);
    EXPECT_EQ(host::defaultLatmConfigInterval(8000, 1024), 3);
    EXPECT_EQ(host::defaultLatmConfigInterval(8000, 4096), 1);
    EXPECT_THROW(LatmWriter(LatmFraming::Loas, kStereoLc, 0), std::invalid_argument);
    // A configuration with bytes after its fields, or cut short.
    EXPECT_THROW(LatmWriter(LatmFraming::Loas, {0x12, 0x10, 0x00}, 1), std::invalid_argument);
    EXPECT_THROW(LatmWriter(LatmFraming::Loas, {0x12}, 1), std::invalid_argument);
}

// The inline configuration's length in bits: the library's, one with a
// program config element, and the backward-compatible signalling of band
// replication (sync word 0x2B7, object type 5, its flag and rate) and of
// parametric stereo (0x548 and its flag) after the LC configuration.
TEST(LatmWriterTest, ConfigurationLengthsInBits) {
    EXPECT_EQ(host::audioSpecificConfigBits(kStereoLc), 16u);
    EXPECT_EQ(host::audioSpecificConfigBits({0x12, 0x10, 0x56, 0xe5, 0x98}), 37u);
    EXPECT_EQ(host::audioSpecificConfigBits({0x12, 0x10, 0x56, 0xe5, 0x9d, 0x48, 0x80}), 49u);
    for (uint32_t objectType : {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2}) {
        nuboEncHandle h = nuboEncOpen(48000, 2, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        cfg->objectType = objectType;
        cfg->outputFormat = NUBOENC_OUTPUT_RAW;
        ASSERT_EQ(nuboEncSetConfiguration(h, cfg), 1);
        // 5 + 4 + 4, the output rate and the core's type (4 + 5), 3 flags.
        EXPECT_EQ(host::audioSpecificConfigBits(ascread::fetch(h)), 25u);
        nuboEncClose(h);
    }
    host::ElementPlan plan;
    std::string error;
    ASSERT_TRUE(host::planElements(
        {host::Speaker::FrontLeft, host::Speaker::FrontRight, host::Speaker::Lfe}, plan, error));
    ASSERT_EQ(plan.channelConfiguration, 0);
    // 16 bits, the element (10 + 4 x 3 + 2 + 3 + 4 + 3 flags), one pair (5)
    // and the LFE (4), alignment to 64 and the empty comment: 72 bits.
    EXPECT_EQ(
        host::audioSpecificConfigBits(host::buildAudioSpecificConfig(NUBOENC_LOW, 48000, plan)),
        72u);
}

} // namespace
