// Encodes a fixed table of configurations on synthetic signals and prints one
// line per stream: its name, frame count, byte count and a 64-bit FNV-1a hash
// over everything the library handed back (the configuration it wrote back,
// the decoder configuration, every return value and every frame byte).
// scripts/cross-check.sh runs it on several architectures and kernel
// variants and compares the lists: the same input and settings must give
// the same bytes everywhere.
//
// The signals are made with additions, multiplications and floor only (no
// libm), in an order the compiler may not rearrange (-ffp-contract=off), so
// every IEEE-754 machine feeds the encoder the same samples; any difference
// in the hashes comes from the library.
//
//   stream_table [--seconds S] [--seed N] [--shard K/N] [--variant NAME] [--only SUBSTRING]
//   stream_table --variants     (the kernel variants this build and machine run)
#include <nuboenc.h>

#include "dsp/dsp_kernels.h"

#if defined(NUBOENC_CROSS_HWY)
#include <hwy/targets.h>
#endif

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

enum class Sample { S16, S24, Float };

struct Case {
    const char *type; // lc, main, ltp, he, hev2
    uint32_t objectType;
    uint32_t engine; // psyModelIndex
    uint32_t channels;
    uint32_t rate;
    uint32_t bitRate; // per channel, 0 = quality
    uint32_t quality;
    uint32_t adts;
    Sample sample;
    uint32_t tns;
    uint32_t mpeg2;
};

std::string caseName(const Case &c) {
    static const char *const samples[] = {"s16", "s24", "f32"};
    char name[128];
    std::snprintf(name, sizeof name, "%s%s/e%u/%uch/%uHz/%s/%s/%s%s", c.type,
                  c.mpeg2 ? "-mpeg2" : "", c.engine, c.channels, c.rate,
                  c.bitRate ? (std::to_string(c.bitRate / 1000) + "k").c_str()
                            : ("q" + std::to_string(c.quality)).c_str(),
                  c.adts ? "adts" : "raw", samples[static_cast<int>(c.sample)],
                  c.tns ? "/tns" : "");
    return name;
}

// The table. Classic object types: every engine and channel count, each at
// two operating points (44.1 kHz ADTS at a high rate, 32 kHz raw at a low
// rate or by quality, with TNS for Low Complexity and LTP: its reflection
// coefficients go through the C library's asin and sin every frame). High
// efficiency always runs the perceptual engine. Six-channel streams run half
// as long: under an emulator they cost the most.
std::vector<Case> buildTable() {
    std::vector<Case> table;
    struct Classic {
        const char *type;
        uint32_t objectType;
        uint32_t lowRate; // the second point's rate per channel; 0 = quality
        uint32_t tns;     // on at the second point
    };
    const Classic classics[] = {{"lc", NUBOENC_LOW, 32000, 1},
                                {"main", NUBOENC_MAIN, 0, 0},
                                {"ltp", NUBOENC_LTP, 40000, 1}};
    const uint32_t channelCounts[] = {1, 2, 6};
    for (const Classic &k : classics)
        for (uint32_t engine = 0; engine < 2; engine++)
            for (uint32_t ch : channelCounts) {
                const uint32_t high = ch == 6 ? 48000 : 64000;
                const Sample first = ch == 2 ? Sample::S16 : Sample::S24;
                const Sample second = ch == 1 ? Sample::S16 : Sample::Float;
                table.push_back(
                    {k.type, k.objectType, engine, ch, 44100, high, 100, 1, first, 0, 0});
                table.push_back(
                    {k.type, k.objectType, engine, ch, 32000, k.lowRate, 80, 0, second, k.tns, 0});
            }
    // MPEG-2 framing (no decoder configuration, the other ID bit).
    table.push_back({"lc", NUBOENC_LOW, 1, 2, 48000, 56000, 100, 1, Sample::S16, 0, 1});
    table.push_back({"main", NUBOENC_MAIN, 0, 2, 22050, 0, 120, 1, Sample::Float, 1, 1});
    for (uint32_t ch : channelCounts) {
        table.push_back({"he", NUBOENC_HE_AAC, 1, ch, 44100, 32000, 100, 1, Sample::S16, 0, 0});
        table.push_back({"he", NUBOENC_HE_AAC, 1, ch, 32000, 20000, 100, 0, Sample::Float, 0, 0});
    }
    table.push_back({"he", NUBOENC_HE_AAC, 1, 2, 48000, 0, 100, 1, Sample::S24, 0, 0});
    table.push_back({"he", NUBOENC_HE_AAC, 1, 1, 22050, 16000, 100, 0, Sample::S16, 0, 0});
    table.push_back({"hev2", NUBOENC_HE_AAC_V2, 1, 2, 44100, 16000, 100, 1, Sample::S16, 0, 0});
    table.push_back({"hev2", NUBOENC_HE_AAC_V2, 1, 2, 48000, 12000, 100, 0, Sample::S24, 0, 0});
    table.push_back({"hev2", NUBOENC_HE_AAC_V2, 1, 2, 32000, 0, 60, 1, Sample::Float, 0, 0});
    table.push_back({"hev2", NUBOENC_HE_AAC_V2, 1, 2, 24000, 10000, 100, 0, Sample::S16, 0, 0});
    return table;
}

// 64-bit FNV-1a.
struct Hash {
    uint64_t value = 1469598103934665603ull;
    void bytes(const unsigned char *p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            value ^= p[i];
            value *= 1099511628211ull;
        }
    }
    // Integers go in little-endian order whatever the machine's.
    void word(int64_t v) {
        unsigned char b[8];
        for (int i = 0; i < 8; i++)
            b[i] = static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i));
        bytes(b, 8);
    }
};

// Reproducible noise in [-1, 1) from a 32-bit linear congruential generator.
struct Noise {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    }
};

const double kPi = 3.14159265358979323846;

// sin(2 pi t) for any t, from a polynomial over a quarter turn: exact
// enough for a test signal, and the same bits on every machine.
double turnSine(double t) {
    double x = t - std::floor(t);               // 0 <= x < 1
    if (x > 0.5) return -turnSine(x - 0.5);     // sin(a + pi) = -sin(a)
    if (x > 0.25) x = 0.5 - x;                  // sin(pi - a) = sin(a)
    const double a = 2.0 * kPi * x, a2 = a * a; // 0 <= a <= pi/2
    double term = a, sum = a;
    for (int k = 1; k <= 9; k++) {
        term = term * (-a2) / ((2.0 * k) * (2.0 * k + 1.0));
        sum = sum + term;
    }
    return sum;
}

// One channel of a music-like signal on the 16-bit scale: three partials of
// a note that changes every quarter second, a slow glide, a noise floor and
// a sharp burst every 0.6 s (short windows). Channels share the bass and
// differ in the rest, so stereo tools and parametric stereo have work.
std::vector<double> makeChannel(int length, uint32_t rate, uint32_t channel, uint32_t seed) {
    std::vector<double> out(static_cast<size_t>(length));
    static const double notes[] = {220.0, 246.94, 277.18, 329.63, 369.99, 440.0, 493.88, 554.37};
    Noise noise{seed * 7919u + channel * 104729u + 1u};
    Noise shared{seed + 17u};
    double lowpassed = 0.0, glidePhase = 0.0, notePhase = 0.0, bassPhase = 0.0;
    const int noteLength = static_cast<int>(rate / 4),
              burstPeriod = static_cast<int>(rate * 6 / 10);
    for (int i = 0; i < length; i++) {
        const int note = static_cast<int>((i / noteLength + channel * 3u) % 8u);
        const double f = notes[note] * (1.0 + 0.5 * channel);
        notePhase += f / rate;
        const double partials = turnSine(notePhase) +
                                0.5 * turnSine(2.0 * notePhase + 0.1 * channel) +
                                0.25 * turnSine(3.0 * notePhase);
        const double glide = 2000.0 + 6000.0 * (static_cast<double>(i) / length);
        glidePhase += glide / rate;
        bassPhase += 55.0 / rate;
        const double bass = turnSine(bassPhase) + 0.3 * shared.next();
        lowpassed = 0.9 * lowpassed + 0.1 * noise.next();
        const int sinceBurst = i % burstPeriod;
        double burst = 0.0;
        if (sinceBurst < 400) burst = noise.next() * (1.0 - sinceBurst / 400.0);
        out[static_cast<size_t>(i)] = 4000.0 * partials + 1500.0 * turnSine(glidePhase) +
                                      5000.0 * bass + 2500.0 * lowpassed + 12000.0 * burst;
    }
    return out;
}

struct Result {
    uint64_t hash;
    long frames;
    long bytes;
};

// The PCM of frame `block` (1024 samples a channel, fewer at the end) in the
// case's sample format.
struct Input {
    std::vector<int16_t> s16;
    std::vector<int32_t> s32;
    std::vector<float> f32;
    const void *fill(const Case &c, const std::vector<std::vector<double>> &pcm, int start,
                     int count) {
        const size_t n = static_cast<size_t>(count) * c.channels;
        s16.assign(n, 0);
        s32.assign(n, 0);
        f32.assign(n, 0.0f);
        for (int i = 0; i < count; i++)
            for (uint32_t ch = 0; ch < c.channels; ch++) {
                double v = pcm[ch][static_cast<size_t>(start + i)];
                if (v > 32767.0) v = 32767.0;
                if (v < -32768.0) v = -32768.0;
                const size_t k = static_cast<size_t>(i) * c.channels + ch;
                s16[k] = static_cast<int16_t>(std::floor(v + 0.5));
                s32[k] = static_cast<int32_t>(std::floor(v * 256.0 + 0.5));
                f32[k] = static_cast<float>(v);
            }
        if (c.sample == Sample::S16) return s16.data();
        if (c.sample == Sample::S24) return s32.data();
        return f32.data();
    }
};

bool configure(nuboEncHandle h, const Case &c, Hash &hash) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->mpegVersion = c.mpeg2 ? NUBOENC_MPEG2 : NUBOENC_MPEG4;
    cfg->objectType = c.objectType;
    cfg->psyModelIndex = c.engine;
    cfg->bitRate = c.bitRate;
    cfg->quantQuality = c.quality;
    cfg->bandWidth = 0;
    cfg->outputFormat = c.adts ? NUBOENC_OUTPUT_ADTS : NUBOENC_OUTPUT_RAW;
    cfg->useTns = c.tns;
    cfg->inputFormat = c.sample == Sample::S16   ? NUBOENC_INPUT_16BIT
                       : c.sample == Sample::S24 ? NUBOENC_INPUT_32BIT
                                                 : NUBOENC_INPUT_FLOAT;
    const int taken = nuboEncSetConfiguration(h, cfg);
    hash.word(taken);
    // What the library derived and wrote back.
    hash.word(cfg->bitRate);
    hash.word(cfg->bandWidth);
    hash.word(cfg->quantQuality);
    hash.word(cfg->psyModelIndex);
    unsigned char *asc = nullptr;
    uint32_t ascSize = 0;
    const int status = nuboEncGetDecoderSpecificInfo(h, &asc, &ascSize);
    hash.word(status);
    if (status == 0) {
        hash.word(ascSize);
        hash.bytes(asc, ascSize);
        std::free(asc);
    }
    return taken == 1;
}

bool encode(const Case &c, double seconds, uint32_t seed, Result &result) {
    uint32_t samplesPerCall = 0, maxBytes = 0;
    nuboEncHandle h = nuboEncOpen(c.rate, c.channels, &samplesPerCall, &maxBytes);
    if (!h) return false;
    Hash hash;
    hash.word(samplesPerCall);
    hash.word(maxBytes);
    if (!configure(h, c, hash)) {
        nuboEncClose(h);
        return false;
    }
    // Not a whole number of blocks: the last one is short.
    const double caseSeconds = c.channels > 2 ? seconds / 2 : seconds;
    const int length = static_cast<int>(caseSeconds * c.rate) + 357;
    std::vector<std::vector<double>> pcm;
    for (uint32_t ch = 0; ch < c.channels; ch++)
        pcm.push_back(makeChannel(length, c.rate, ch, seed));
    std::vector<unsigned char> out(maxBytes);
    Input input;
    result.frames = 0;
    result.bytes = 0;
    auto take = [&](int n) {
        hash.word(n);
        if (n > 0) {
            hash.bytes(out.data(), static_cast<size_t>(n));
            result.frames++;
            result.bytes += n;
        }
    };
    bool ok = true;
    for (int start = 0; start < length && ok; start += 1024) {
        const int count = length - start < 1024 ? length - start : 1024;
        const void *pcmBlock = input.fill(c, pcm, start, count);
        const int n = nuboEncEncode(h, pcmBlock, static_cast<uint32_t>(count) * c.channels,
                                    out.data(), static_cast<int>(maxBytes));
        take(n);
        ok = n >= 0;
    }
    // The flush: frames until 0 (a bounded number of calls).
    for (int call = 0; call < 16 && ok; call++) {
        const int n = nuboEncEncode(h, nullptr, 0, out.data(), static_cast<int>(maxBytes));
        take(n);
        if (n <= 0) break;
    }
    nuboEncClose(h);
    result.hash = hash.value;
    return ok;
}

#if defined(NUBOENC_CROSS_HWY)
// The Highway targets this machine runs, as bits of HWY_TARGETS, best first.
std::vector<int64_t> runnableTargets() {
    std::vector<int64_t> targets;
    for (int64_t t = hwy::SupportedTargets() & HWY_TARGETS; t != 0; t &= t - 1)
        targets.push_back(t & -t);
    return targets;
}
#endif

// Makes the kernel table take the variant `name` before any encoder asks
// for it; false when this build or machine has no such variant.
bool forceVariant(const std::string &name) {
#if defined(NUBOENC_CROSS_HWY)
    for (int64_t t : runnableTargets())
        if (name == hwy::TargetName(t)) {
            hwy::SetSupportedTargetsForTest(t);
            break;
        }
#endif
    return name == dspKernels().name;
}

void listVariants() {
#if defined(NUBOENC_CROSS_HWY)
    for (int64_t t : runnableTargets()) std::printf("%s\n", hwy::TargetName(t));
#else
    std::printf("%s\n", dspKernels().name);
#endif
}

int usage() {
    std::fprintf(stderr,
                 "usage: stream_table [--seconds S] [--seed N] [--shard K/N] [--variant NAME] "
                 "[--only SUBSTRING] | --variants\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    double seconds = 2.0;
    int shard = 0, shards = 1;
    uint32_t seed = 0;
    std::string variant, only;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--variants") {
            listVariants();
            return 0;
        } else if (arg == "--seconds" && hasValue) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--shard" && hasValue) {
            if (std::sscanf(argv[++i], "%d/%d", &shard, &shards) != 2 || shards < 1 || shard < 0 ||
                shard >= shards)
                return usage();
        } else if (arg == "--variant" && hasValue) {
            variant = argv[++i];
        } else if (arg == "--only" && hasValue) {
            only = argv[++i];
        } else {
            return usage();
        }
    }
    if (!variant.empty() && !forceVariant(variant)) {
        std::fprintf(stderr, "stream_table: no kernel variant %s here (the table uses %s)\n",
                     variant.c_str(), dspKernels().name);
        return 2;
    }
    const std::vector<Case> table = buildTable();
    int status = 0;
    for (size_t i = 0; i < table.size(); i++) {
        if (static_cast<int>(i % static_cast<size_t>(shards)) != shard) continue;
        const std::string name = caseName(table[i]);
        if (!only.empty() && name.find(only) == std::string::npos) continue;
        Result r{};
        if (!encode(table[i], seconds, seed + static_cast<uint32_t>(i), r)) {
            std::fprintf(stderr, "stream_table: %s: the encoder refused or failed\n", name.c_str());
            status = 1;
            continue;
        }
        std::printf("%-44s frames=%-4ld bytes=%-7ld %016" PRIx64 "\n", name.c_str(), r.frames,
                    r.bytes, r.hash);
        std::fflush(stdout);
    }
    return status;
}
