// Conformance: what the encoder produces, FFmpeg's AAC decoder decodes
// without a single error, frame for frame, and what comes out lines up with
// what went in (after the encoder's 1024-sample delay) and resembles it.
// Every case runs under both coding engines (the classic one, model index 0,
// and the perceptual one, index 1), each with its own resemblance floors; a
// few cases exercise what only the perceptual engine has (its rates and
// quality settings, window groups).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/aac_decoder.h"
#include "support/encode.h"
#include "support/frame_start.h"
#include "support/signals.h"

namespace {

constexpr int kDelay = 1024;

enum class Signal { Silence, Tone, BinTone, Chord, Noise, Clicks, Vibrato, Centred, Square, Music };

const char *signalName(Signal s) {
    switch (s) {
    case Signal::Silence:
        return "silence";
    case Signal::Tone:
        return "tone";
    case Signal::BinTone:
        return "bin_tone";
    case Signal::Chord:
        return "chord";
    case Signal::Noise:
        return "noise";
    case Signal::Clicks:
        return "clicks";
    case Signal::Vibrato:
        return "vibrato";
    case Signal::Centred:
        return "centred";
    case Signal::Square:
        return "square";
    case Signal::Music:
        return "music";
    }
    return "?";
}

// Per-channel signals; each channel gets its own frequency so that a swapped
// or misplaced channel is caught. The slot feeding an LFE element carries only low frequencies,
// which is all that element codes.
std::vector<std::vector<double>> makeSignal(Signal kind, int channels, int length, double rate,
                                            int lfeSlot) {
    std::vector<std::vector<double>> out;
    const double nyquist = rate / 2;
    for (int c = 0; c < channels; c++) {
        if (c == lfeSlot && kind != Signal::Silence) {
            out.push_back(testsig::chord(length, {45, 70}, rate, 12000));
            continue;
        }
        const double f = std::min(330.0 * (1 + c * 0.37), nyquist * 0.3);
        switch (kind) {
        case Signal::Silence:
            out.push_back(std::vector<double>(length, 0.0));
            break;
        case Signal::Tone:
            out.push_back(testsig::sine(length, f, rate, 10000));
            break;
        case Signal::BinTone:
            // Exactly periodic within a block: nothing leaks into the low
            // bands, which stay uncoded.
            out.push_back(testsig::sine(length, (128 >> (c % 3)) * rate / 2048, rate, 10000));
            break;
        case Signal::Chord:
            out.push_back(testsig::chord(length, {f, f * 1.25, f * 1.5, f * 2.01}, rate, 16000));
            break;
        case Signal::Noise:
            out.push_back(testsig::noise(length, 8000, 17 + c));
            break;
        case Signal::Clicks: {
            auto v = testsig::clicks(length, static_cast<int>(rate / 5), 20000, 5 + c);
            auto t = testsig::sine(length, f, rate, 2000);
            for (int i = 0; i < length; i++) v[i] += t[i];
            out.push_back(v);
            break;
        }
        case Signal::Vibrato:
            out.push_back(testsig::vibrato(length, f, f * 0.02, 5, rate, 12000));
            break;
        case Signal::Centred: {
            // One source in the middle of every pair, a little ambience apart.
            auto v = testsig::chord(length, {220, 277, 330}, rate, 15000);
            auto n = testsig::noise(length, 200, 40 + c);
            for (int i = 0; i < length; i++) v[i] += n[i];
            out.push_back(v);
            break;
        }
        case Signal::Square:
            out.push_back(testsig::square(length, f, rate, 32767));
            break;
        case Signal::Music: {
            auto v = testsig::music(length, rate, 3 + c);
            auto t = testsig::sine(length, f * 2, rate, 1500);
            for (int i = 0; i < length; i++) v[i] += t[i];
            out.push_back(v);
            break;
        }
        }
    }
    return out;
}

struct Case {
    std::string name;
    testenc::Settings settings;
    Signal signal = Signal::Music;
    int blocks = 24;
    double minSnr = 10.0;    // per channel, over the whole signal
    double minSegment = 3.0; // per channel, worst 4096-sample segment
    // The first element must use short blocks whose windows are split into
    // more than one and fewer than eight groups in at least this many frames.
    int minGroupedFrames = 0;
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

struct Measured {
    double worstSnr = 1e9;
    double worstSegment = 1e9;
};

// Checks one decode of an encoded stream against the input.
Measured checkDecode(const Case &c, const testenc::Encoded &enc,
                     const std::vector<std::vector<double>> &input, const char *decoder) {
    const testenc::Settings &s = c.settings;
    if (s.outputFormat == 0 && enc.config.empty()) {
        ADD_FAILURE() << "raw stream without a decoder configuration";
        return {};
    }
    refdec::Decoded d = testenc::decode(s, enc, decoder);
    EXPECT_EQ(d.errors, 0) << decoder << ": " << d.firstError;
    EXPECT_EQ(d.frames, static_cast<int>(enc.frames.size())) << decoder;
    EXPECT_EQ(d.channels, static_cast<int>(s.channels)) << decoder;
    EXPECT_EQ(d.sampleRate, static_cast<int>(s.sampleRate)) << decoder;
    Measured m;
    if (d.channels != static_cast<int>(s.channels)) return m;
    const size_t length = input[0].size();
    EXPECT_EQ(d.pcm[0].size(), enc.frames.size() * 1024) << decoder;
    // The decoder returns channels in its own layout order (stereo as L, R;
    // a centre channel after the front pair). Stereo and mono must come out
    // in coded order; with more channels each decoded channel must match a
    // different coded channel.
    std::vector<bool> used(input.size(), false);
    for (int dc = 0; dc < d.channels; dc++) {
        int best = dc;
        if (d.channels > 2) {
            double bestSnr = -1e9;
            for (size_t c2 = 0; c2 < input.size(); c2++) {
                if (used[c2]) continue;
                const double v = refdec::snr(input[c2], d.pcm[dc], kDelay, 0, length);
                if (v > bestSnr) bestSnr = v, best = static_cast<int>(c2);
            }
        }
        used[best] = true;
        const std::vector<double> &ref = input[best];
        double energy = 0;
        for (double v : ref) energy += v * v;
        if (energy == 0) {
            double peak = 0;
            for (float v : d.pcm[dc]) peak = std::max(peak, std::fabs(static_cast<double>(v)));
            EXPECT_LT(peak, 1.0) << "silent channel " << dc << " decodes to noise";
            continue;
        }
        const double whole = refdec::snr(ref, d.pcm[dc], kDelay, 0, length);
        m.worstSnr = std::min(m.worstSnr, whole);
        for (size_t start = 0; start + 4096 <= length; start += 4096) {
            double segEnergy = 0;
            for (size_t i = start; i < start + 4096; i++) segEnergy += ref[i] * ref[i];
            if (segEnergy < 4096.0 * 100.0) continue; // too quiet to judge
            m.worstSegment =
                std::min(m.worstSegment, refdec::snr(ref, d.pcm[dc], kDelay, start, start + 4096));
        }
    }
    return m;
}

class Conformance : public ::testing::TestWithParam<Case> {};

TEST_P(Conformance, DecodesCleanlyAndResemblesInput) {
    const Case &c = GetParam();
    const testenc::Settings &s = c.settings;
    const int length = c.blocks * 1024 - 300; // a short last block
    const uint32_t n = s.channels;
    int lfeSlot = -1;
    if (s.useLfe && n >= 4 && n % 2 == 0)
        lfeSlot = static_cast<int>(s.channelMap.empty() ? n - 1 : s.channelMap[n - 1]);
    auto input = makeSignal(c.signal, static_cast<int>(n), length, s.sampleRate, lfeSlot);
    // The encoder reads coded channel i from input slot channelMap[i]; the
    // decoder returns coded channels in order, so the reference of decoded
    // channel i is input slot channelMap[i].
    std::vector<std::vector<double>> slots(s.channels);
    for (uint32_t i = 0; i < s.channels; i++) slots[i] = input[i];
    std::vector<std::vector<double>> expected(s.channels);
    for (uint32_t i = 0; i < s.channels; i++)
        expected[i] = input[s.channelMap.empty() ? i : s.channelMap[i]];

    const testenc::Encoded enc = testenc::encode(s, testsig::interleave(slots));
    ASSERT_TRUE(enc.contractError.empty()) << enc.contractError;
    ASSERT_EQ(enc.frames.size(), static_cast<size_t>(c.blocks + 1));
    for (const auto &f : enc.frames) {
        ASSERT_LE(f.size(), enc.maxOutputBytes);
        if (s.outputFormat == 1) {
            ASSERT_LE(f.size(), 8191u);
        }
    }

    if (c.minGroupedFrames > 0) {
        int grouped = 0;
        for (const auto &f : enc.frames) {
            // Mono and stereo streams start with the element of the first channel.
            const framestart::LeadingWindow w = framestart::leadingWindow(f, s.outputFormat == 1);
            ASSERT_TRUE(w.parsed);
            if (w.sequence == 2 && w.groups > 1 && w.groups < 8) grouped++;
        }
        std::printf("[ measure  ] %-40s %d frames of short blocks in 2..7 window groups\n",
                    c.name.c_str(), grouped);
        EXPECT_GE(grouped, c.minGroupedFrames) << "frames of short blocks in 2..7 window groups";
    }

    const Measured m = checkDecode(c, enc, expected, "aac");
    std::printf("[ measure  ] %-40s snr %6.1f dB, worst segment %6.1f dB, %zu frames\n",
                c.name.c_str(), m.worstSnr, m.worstSegment, enc.frames.size());
    if (c.signal != Signal::Silence) {
        EXPECT_GE(m.worstSnr, c.minSnr);
        EXPECT_GE(m.worstSegment, c.minSegment);
    }
    if (s.objectType == 2) {
        const Measured fixed = checkDecode(c, enc, expected, "aac_fixed");
        if (c.signal != Signal::Silence) {
            EXPECT_GE(fixed.worstSnr, c.minSnr - 1.0);
        }
    }
}

testenc::Settings base(uint32_t rate, uint32_t channels, uint32_t objectType = 2) {
    testenc::Settings s;
    s.sampleRate = rate;
    s.channels = channels;
    s.objectType = objectType;
    return s;
}

// Resemblance floors of a case: whole-signal SNR and worst segment, in dB.
struct Floors {
    double snr, segment;
};

// The perceptual engine's floors of the per-signal cases: about 3 dB below
// what it measures (44.1 kHz stereo, VBR at quality 100).
Floors perceptualSignalFloors(Signal signal) {
    switch (signal) {
    case Signal::Tone:
        return {26.5, 24};
    case Signal::BinTone:
        return {25.5, 19};
    case Signal::Chord:
        return {23.5, 21};
    case Signal::Noise:
        return {3.5, 3};
    case Signal::Clicks:
        return {10.5, 8};
    case Signal::Vibrato:
        return {27.5, 24.5};
    case Signal::Centred:
        return {21, 19.5};
    case Signal::Square:
        return {20, 18.5};
    default:
        return {0, 0}; // silence and music are not among them
    }
}

std::vector<Case> cases() {
    std::vector<Case> out;
    auto push = [&](std::string name, const testenc::Settings &s, Signal signal, Floors floors,
                    int blocks, int minGroupedFrames) {
        Case c;
        c.name = std::move(name);
        c.settings = s;
        c.signal = signal;
        c.minSnr = floors.snr;
        c.minSegment = floors.segment;
        c.blocks = blocks;
        c.minGroupedFrames = minGroupedFrames;
        out.push_back(std::move(c));
    };
    // A case under the classic engine with its floors, and its twin under the
    // perceptual engine with the floors that one meets.
    auto add = [&](const std::string &name, testenc::Settings s, Signal signal, Floors classic,
                   Floors perceptual, int blocks = 24) {
        push(name, s, signal, classic, blocks, 0);
        s.psyModelIndex = 1;
        push("perceptual_" + name, s, signal, perceptual, blocks, 0);
    };
    // A case of the perceptual engine alone.
    auto addPerceptual = [&](const std::string &name, testenc::Settings s, Signal signal,
                             Floors floors, int blocks = 24, int minGroupedFrames = 0) {
        s.psyModelIndex = 1;
        push("perceptual_" + name, s, signal, floors, blocks, minGroupedFrames);
    };

    // Object types and MPEG versions, ADTS and raw.
    const struct {
        const char *name;
        uint32_t objectType, mpegVersion;
    } types[] = {{"lc_mpeg4", 2, 0},
                 {"main_mpeg4", 1, 0},
                 {"ltp_mpeg4", 4, 0},
                 {"lc_mpeg2", 2, 1},
                 {"main_mpeg2", 1, 1}};
    for (const auto &t : types)
        for (uint32_t format : {1u, 0u}) {
            if (format == 0 && t.mpegVersion == 1) continue; // MPEG-2 has no decoder configuration
            testenc::Settings s = base(44100, 2, t.objectType);
            s.mpegVersion = t.mpegVersion;
            s.outputFormat = format;
            const std::string name = std::string(t.name) + (format ? "_adts" : "_raw");
            add(name, s, Signal::Music, {16, 14}, {23, 20}, 40);
            // The perceptual engine at a set rate, 64 kbit/s per channel.
            s.bitRate = 64000;
            addPerceptual(name + "_64k", s, Signal::Music, {19, 14}, 40);
        }

    // Every sampling rate.
    for (uint32_t rate : {96000u, 88200u, 64000u, 48000u, 44100u, 32000u, 24000u, 22050u, 16000u,
                          12000u, 11025u, 8000u}) {
        add("rate_" + std::to_string(rate), base(rate, 2), Signal::Chord, {16, 14}, {18.5, 17});
        testenc::Settings ltp = base(rate, 1, 4);
        add("rate_ltp_" + std::to_string(rate), ltp, Signal::Vibrato, {18, 16}, {25, 23.5}, 16);
    }
    // The perceptual engine at a set rate: about 1.4 bits per sample and
    // channel, within what each sampling rate allows.
    for (uint32_t rate : {96000u, 48000u, 22050u, 8000u}) {
        testenc::Settings s = base(rate, 2);
        s.bitRate = std::min<uint32_t>(96000, rate * 3 / 2);
        addPerceptual("rate_" + std::to_string(rate) + "_" + std::to_string(s.bitRate / 1000) + "k",
                      s, Signal::Music, {17.5, 16}, 32);
    }
    // Several rates and quality settings at 48 kHz (the highest rate is
    // MaxBitrate); the floors rise with them.
    const struct {
        uint32_t bitRate;
        Floors floors;
    } rates[] = {{16000, {15, 10}},
                 {32000, {19.5, 15}},
                 {64000, {20, 18}},
                 {160000, {29.5, 27}},
                 {288000, {32.5, 27.5}}};
    for (const auto &r : rates) {
        testenc::Settings s = base(48000, 2);
        s.bitRate = r.bitRate;
        addPerceptual("stereo_48k_" + std::to_string(r.bitRate / 1000) + "k", s, Signal::Music,
                      r.floors, 32);
    }
    const struct {
        uint32_t quality;
        Floors floors;
    } qualities[] = {
        {10, {2.5, 1.5}}, {25, {9, 7}}, {50, {15.5, 13}}, {200, {28.5, 26.5}}, {500, {32, 27.5}}};
    for (const auto &q : qualities) {
        testenc::Settings s = base(48000, 2);
        s.quality = q.quality;
        addPerceptual("stereo_48k_vbr_q" + std::to_string(q.quality), s, Signal::Music, q.floors,
                      32);
    }

    // Channel counts and layouts.
    for (uint32_t channels = 1; channels <= 8; channels++)
        for (uint32_t lfe : {1u, 0u}) {
            if (lfe == 0 && (channels % 2 == 1 || channels == 2)) continue; // no leftover channel
            testenc::Settings s = base(48000, channels);
            s.useLfe = lfe;
            const std::string name =
                "channels_" + std::to_string(channels) + (lfe ? "_lfe" : "_nolfe");
            add(name, s, Signal::Tone, {14, 13}, {25, 22.5}, 12);
            s.bitRate = 48000;
            addPerceptual(name + "_48k", s, Signal::Music, {17, 15.5}, 16);
        }
    {
        testenc::Settings s = base(44100, 2);
        s.channelMap = {1, 0};
        add("channel_map_swap", s, Signal::Tone, {18, 16}, {26, 24}, 12);
        testenc::Settings m = base(48000, 6, 1);
        m.channelMap = {2, 0, 1, 4, 5, 3};
        add("channel_map_51_main", m, Signal::Chord, {15, 14}, {23.5, 22}, 12);
    }

    // Input formats.
    for (uint32_t format : {1u, 3u, 4u}) {
        testenc::Settings s = base(44100, 2);
        s.inputFormat = format;
        add("input_format_" + std::to_string(format), s, Signal::Music, {16, 14}, {23.5, 23}, 16);
    }

    // Block switching, TNS and mid/side, for every object type.
    for (uint32_t objectType : {1u, 2u, 4u})
        for (uint32_t blocks : {0u, 1u, 2u})
            for (uint32_t tns : {0u, 1u})
                for (uint32_t ms : {0u, 1u}) {
                    testenc::Settings s = base(44100, 2, objectType);
                    s.blockControl = blocks;
                    s.useTns = tns;
                    s.allowMidSide = ms;
                    add("tools_ot" + std::to_string(objectType) + "_blocks" +
                            std::to_string(blocks) + (tns ? "_tns" : "") + (ms ? "_ms" : ""),
                        s, Signal::Clicks, {9, 5}, {12, 8}, 20);
                }

    // Transients: short blocks whose windows the perceptual engine groups,
    // for every object type, mono and stereo, at a rate and in VBR; and a
    // 5.1 stream whose LFE channel carries them too.
    for (uint32_t objectType : {1u, 2u, 4u})
        for (uint32_t channels : {1u, 2u})
            for (uint32_t bitRate : {0u, 64000u}) {
                testenc::Settings s = base(44100, channels, objectType);
                s.bitRate = bitRate;
                addPerceptual("clicks_ot" + std::to_string(objectType) + "_ch" +
                                  std::to_string(channels) +
                                  (bitRate ? "_" + std::to_string(bitRate / 1000) + "k" : "_vbr"),
                              s, Signal::Clicks, {11, 5}, 40, 4);
            }
    {
        testenc::Settings s = base(48000, 6);
        s.bitRate = 64000;
        addPerceptual("clicks_51_lfe_64k", s, Signal::Clicks, {12, 7.5}, 40);
        s.objectType = 4;
        s.outputFormat = 0;
        addPerceptual("clicks_51_lfe_ltp_raw_64k", s, Signal::Clicks, {12, 7.5}, 40);
    }

    // Signals that exercise each tool, for every object type.
    const Signal signals[] = {Signal::Silence, Signal::Tone,    Signal::BinTone,
                              Signal::Chord,   Signal::Noise,   Signal::Clicks,
                              Signal::Vibrato, Signal::Centred, Signal::Square};
    for (uint32_t objectType : {1u, 2u, 4u})
        for (Signal signal : signals) {
            testenc::Settings s = base(44100, 2, objectType);
            s.useTns = 1;
            const double floor = signal == Signal::Noise ? 4 : (signal == Signal::Clicks ? 10 : 16);
            add("signal_ot" + std::to_string(objectType) + "_" + signalName(signal), s, signal,
                {floor, signal == Signal::Noise ? 3.5 : floor - 3}, perceptualSignalFloors(signal),
                signal == Signal::Vibrato ? 48 : 24);
        }
    return out;
}

INSTANTIATE_TEST_SUITE_P(Streams, Conformance, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return info.param.name;
                         });

} // namespace
