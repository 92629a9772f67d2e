// libFuzzer target over the host interface. Each input is read as a plan: an
// instance (sampling rate, channel count), a configuration, then a sequence
// of operations (encode calls of random sizes and contents, reconfiguration,
// direct writes to the configuration record, calls that must be refused),
// and a flush at the end. Every call is checked against the calling contract,
// and every frame is decoded with FFmpeg's AAC decoder, which must not report
// a single error. Any breach traps, after printing the operations so far.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"
#include "support/aac_decoder.h"

namespace {

// --- Reporting -------------------------------------------------------------

std::string journal; // what the current input did so far

void note(const char *format, ...) __attribute__((format(printf, 1, 2)));
void note(const char *format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    journal += text;
    journal += '\n';
}

[[noreturn]] void breach(const char *what, int line, const std::string &detail) {
    std::fprintf(stderr, "\n==== nuboenc contract breach (fuzz_encoder.cpp:%d): %s %s\n", line,
                 what, detail.c_str());
    std::fprintf(stderr, "==== operations of this input:\n%s", journal.c_str());
    std::fflush(stderr);
    __builtin_trap();
}

#define REQUIRE(cond, detail)                                                                      \
    do {                                                                                           \
        if (!(cond)) breach(#cond, __LINE__, detail);                                              \
    } while (0)

std::string str(long long v) {
    return std::to_string(v);
}

// --- Instance and configuration ----------------------------------------------

const uint32_t kIndexRates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                                  24000, 22050, 16000, 12000, 11025, 8000};

uint32_t chooseSampleRate(FuzzedDataProvider &fdp) {
    const uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    if (r < 150) return kIndexRates[r % 12];
    if (r < 230)
        return fdp.ConsumeIntegralInRange<uint32_t>(2, 200000);     // between the standard rates
    if (r < 240) return fdp.ConsumeIntegralInRange<uint32_t>(0, 8); // below any audio rate
    return fdp.ConsumeIntegral<uint32_t>();
}

uint32_t chooseChannels(FuzzedDataProvider &fdp) {
    const uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    if (r < 220) return 1 + r % 8;
    if (r < 250) return fdp.ConsumeIntegralInRange<uint32_t>(9, 64);
    return r & 1 ? 0 : fdp.ConsumeIntegralInRange<uint32_t>(65, 1000);
}

// A flag field: mostly 0 or 1, sometimes another nonzero value.
uint32_t chooseFlag(FuzzedDataProvider &fdp) {
    const uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    return r < 240 ? (r & 1) : fdp.ConsumeIntegral<uint32_t>();
}

void randomConfiguration(FuzzedDataProvider &fdp, EncoderConfig *cfg, uint32_t sampleRate,
                         uint32_t channels) {
    uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    cfg->objectType = r < 210   ? (r % 3 == 0   ? 1
                                   : r % 3 == 1 ? 2
                                                : 4)
                      : r < 235 ? 3
                                : fdp.ConsumeIntegralInRange<uint32_t>(0, 40);
    // High efficiency (5 and 29) has its own calling pattern (a frame every second
    // call), which this model does not follow yet: another uncoded type
    // stands in for it.
    if (cfg->objectType == NUBOENC_HE_AAC || cfg->objectType == NUBOENC_HE_AAC_V2)
        cfg->objectType = 6;
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->mpegVersion = r < 150 ? 0 : r < 245 ? 1 : fdp.ConsumeIntegral<uint32_t>();
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->inputFormat = r < 245 ? (r % 3 == 0   ? 1
                                  : r % 3 == 1 ? 3
                                               : 4)
                               : fdp.ConsumeIntegral<uint32_t>();
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->outputFormat = r < 250 ? (r & 1) : fdp.ConsumeIntegral<uint32_t>();
    cfg->useTns = chooseFlag(fdp);
    cfg->allowMidSide = chooseFlag(fdp);
    cfg->useLfe = chooseFlag(fdp);
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->blockControl = r < 240 ? r % 3 : fdp.ConsumeIntegral<uint32_t>();

    const uint32_t maxRate = MaxBitrate(sampleRate);
    r = fdp.ConsumeIntegral<uint8_t>();
    if (r < 100)
        cfg->bitRate = 0;
    else if (r < 180)
        cfg->bitRate = fdp.ConsumeIntegralInRange<uint32_t>(0, std::max<uint32_t>(maxRate, 1));
    else if (r < 200)
        cfg->bitRate = maxRate;
    else if (r < 210)
        cfg->bitRate = maxRate + 1;
    else if (r < 235)
        cfg->bitRate = fdp.ConsumeIntegralInRange<uint32_t>(0, 9000);
    else
        cfg->bitRate = fdp.ConsumeIntegral<uint32_t>();

    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->quantQuality = r < 150   ? fdp.ConsumeIntegralInRange<uint32_t>(10, 500)
                        : r < 220 ? fdp.ConsumeIntegralInRange<uint32_t>(0, 1000)
                                  : fdp.ConsumeIntegral<uint32_t>();
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->bandWidth = r < 120   ? 0
                     : r < 220 ? fdp.ConsumeIntegralInRange<uint32_t>(0, sampleRate)
                               : fdp.ConsumeIntegral<uint32_t>();

    // The coding engine: the classic one (0), the perceptual one (1), or an
    // index outside the list, which selects the classic one.
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->psyModelIndex = r < 110   ? 0
                         : r < 230 ? 1
                                   : fdp.ConsumeIntegralInRange<uint32_t>(2, 0xFFFFFFFFu);

    r = fdp.ConsumeIntegral<uint8_t>();
    for (uint32_t i = 0; i < NUBOENC_MAX_CHANNELS; i++) cfg->channelMap[i] = i;
    if (r >= 160 && r < 230) {
        for (uint32_t i = channels; i > 1; i--)
            std::swap(cfg->channelMap[i - 1],
                      cfg->channelMap[fdp.ConsumeIntegralInRange<uint32_t>(0, i - 1)]);
    } else if (r >= 230) {
        for (uint32_t i = 0; i < channels; i++)
            cfg->channelMap[i] = fdp.ConsumeBool()
                                     ? fdp.ConsumeIntegralInRange<uint32_t>(0, channels + 1)
                                     : fdp.ConsumeIntegral<uint32_t>();
    }
}

std::string describe(const EncoderConfig &c) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "ot=%u mpeg=%u in=%u out=%u tns=%u ms=%u lfe=%u blocks=%u rate=%u q=%u bw=%u "
                  "model=%u map0=%u map1=%u",
                  c.objectType, c.mpegVersion, c.inputFormat, c.outputFormat, c.useTns,
                  c.allowMidSide, c.useLfe, c.blockControl, c.bitRate, c.quantQuality, c.bandWidth,
                  c.psyModelIndex, c.channelMap[0], c.channelMap[1]);
    return text;
}

// The refusals nuboEncSetConfiguration promises.
bool configurationAcceptable(const EncoderConfig &c, uint32_t sampleRate) {
    if (c.outputFormat != NUBOENC_OUTPUT_RAW && c.outputFormat != NUBOENC_OUTPUT_ADTS) return false;
    if (c.inputFormat != NUBOENC_INPUT_16BIT && c.inputFormat != NUBOENC_INPUT_32BIT &&
        c.inputFormat != NUBOENC_INPUT_FLOAT)
        return false;
    if (c.objectType == NUBOENC_SSR) return false;
    if (c.objectType == NUBOENC_LTP && c.mpegVersion != NUBOENC_MPEG4) return false;
    if (c.objectType != NUBOENC_MAIN && c.objectType != NUBOENC_LOW && c.objectType != NUBOENC_LTP)
        return false;
    if (c.mpegVersion > NUBOENC_MPEG2) return false;
    return c.bitRate <= MaxBitrate(sampleRate);
}

// --- Input signals ------------------------------------------------------------

struct Rng {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
    double uniform() { return next() / 2147483648.0 - 1.0; } // [-1, 1)
};

size_t sampleBytes(uint32_t format) {
    return format == NUBOENC_INPUT_16BIT ? 2 : 4;
}

// Stores one value on the 16-bit scale in the given input format; integer
// formats saturate, floats keep infinities and NaN.
void store(uint8_t *at, uint32_t format, double v) {
    if (format == NUBOENC_INPUT_16BIT) {
        const int16_t s = std::isnan(v) ? 0
                          : v >= 32767  ? 32767
                          : v <= -32768 ? -32768
                                        : static_cast<int16_t>(std::lrint(v));
        std::memcpy(at, &s, 2);
    } else if (format == NUBOENC_INPUT_32BIT) {
        const double w = v * 256.0;
        const int32_t s = std::isnan(w)        ? 0
                          : w >= 2147483647.0  ? std::numeric_limits<int32_t>::max()
                          : w <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                               : static_cast<int32_t>(std::lrint(w));
        std::memcpy(at, &s, 4);
    } else {
        const float f = std::isnan(v) ? std::numeric_limits<float>::quiet_NaN()
                        : v > 3.4e38  ? std::numeric_limits<float>::infinity()
                        : v < -3.4e38 ? -std::numeric_limits<float>::infinity()
                                      : static_cast<float>(v);
        std::memcpy(at, &f, 4);
    }
}

const char *const kSignalNames[] = {"silence",  "bytes",    "extremes", "noise", "sine",
                                    "impulses", "specials", "dc",       "square"};

// Fills count interleaved samples of n channels.
std::vector<uint8_t> makeInput(FuzzedDataProvider &fdp, uint32_t format, uint32_t count, uint32_t n,
                               std::string &what) {
    const size_t width = sampleBytes(format);
    std::vector<uint8_t> data(count * width);
    const int kind = fdp.ConsumeIntegralInRange<int>(0, 8);
    Rng rng{fdp.ConsumeIntegral<uint32_t>() | 1ull};
    static const double kLevels[] = {1,     100,     8000,     32767, 32768,
                                     40000, 8388607, 32768000, 1e10,  3.4e38};
    const double level = kLevels[fdp.ConsumeIntegralInRange<int>(0, 9)];
    what = std::string(kSignalNames[kind]) + " level " + std::to_string(level);
    switch (kind) {
    case 0:
        break; // zeros in every format
    case 1: {
        const std::vector<uint8_t> bytes =
            fdp.ConsumeBytes<uint8_t>(std::min<size_t>(data.size(), 512));
        if (!bytes.empty())
            for (size_t i = 0; i < data.size(); i++) data[i] = bytes[i % bytes.size()];
        break;
    }
    case 2: // full swing between the extremes, sign pattern per channel
        for (uint32_t i = 0; i < count; i++)
            store(&data[i * width], format, ((i / n + i % n) & 1) ? level : -level);
        break;
    case 3:
        for (uint32_t i = 0; i < count; i++) store(&data[i * width], format, level * rng.uniform());
        break;
    case 4: {
        const double step = 0.001 + (rng.next() % 3000) * 0.001;
        for (uint32_t i = 0; i < count; i++)
            store(&data[i * width], format, level * std::sin(step * (i / n) + i % n));
        break;
    }
    case 5:
        for (uint32_t i = 0; i < count; i++)
            store(&data[i * width], format,
                  rng.next() % 97 == 0 ? (rng.next() & 1 ? level : -level) : 0.0);
        break;
    case 6: { // what only floats can carry
        static const double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(),
                                           -std::numeric_limits<double>::infinity(),
                                           1e-42,
                                           -3.4e38,
                                           3.4e38,
                                           0.0,
                                           32768000.5,
                                           -1e30};
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t pick = rng.next() % 12;
            store(&data[i * width], format, pick < 9 ? kSpecials[pick] : level * rng.uniform());
        }
        break;
    }
    case 7:
        for (uint32_t i = 0; i < count; i++)
            store(&data[i * width], format, i % n & 1 ? -level : level);
        break;
    default: {
        const uint32_t period = 2 + rng.next() % 200;
        for (uint32_t i = 0; i < count; i++)
            store(&data[i * width], format, (i / n) % period < period / 2 ? level : -level);
        break;
    }
    }
    return data;
}

// --- Decoding check -------------------------------------------------------------

// The most channels an instance opens for: beyond them AAC's 4-bit element
// tags cannot tell the channel elements apart.
constexpr uint32_t kMaxOpenChannels = 48;

// The parameters a decoder is opened with; frames that share them are decoded
// as one stream.
struct StreamKey {
    uint32_t outputFormat = 0, objectType = 0, mpegVersion = 0, lfe = 0;
    std::vector<uint8_t> config; // AudioSpecificConfig, when there is one
    bool operator==(const StreamKey &o) const {
        return outputFormat == o.outputFormat && objectType == o.objectType &&
               mpegVersion == o.mpegVersion && lfe == o.lfe && config == o.config;
    }
};

struct Segment {
    StreamKey key;
    std::vector<std::vector<uint8_t>> frames;
};

class DecodeChecker {
public:
    DecodeChecker(uint32_t sampleRate, uint32_t channels) : channels_(channels) {
        decoderRate_ = static_cast<int>(kIndexRates[GetSRIndex(sampleRate)]);
    }

    // Called before each encode call with the configuration it will code with.
    void begin(nuboEncHandle h) {
        const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        StreamKey key;
        key.outputFormat = cfg->outputFormat;
        key.objectType = cfg->objectType;
        key.mpegVersion = cfg->mpegVersion;
        key.lfe = cfg->useLfe != 0;
        if (key.outputFormat == NUBOENC_OUTPUT_RAW) {
            unsigned char *asc = nullptr;
            uint32_t length = 0;
            if (nuboEncGetDecoderSpecificInfo(h, &asc, &length) == 0) {
                key.config.assign(asc, asc + length);
                std::free(asc);
            }
        }
        if (!(key == current_.key)) {
            finish();
            current_.key = key;
        }
    }

    void add(const unsigned char *frame, int bytes) {
        current_.frames.emplace_back(frame, frame + bytes);
    }

    // A frame was lost (refused for a small buffer): the decoder starts anew.
    void gap() {
        const StreamKey key = current_.key;
        finish();
        current_.key = key;
    }

    void finish() {
        check(current_);
        current_ = Segment{};
    }

private:
    // Only the object types that exist can be decoded; raw blocks need a
    // decoder configuration, which MPEG-2 streams do not have.
    bool decodable(const StreamKey &k) const {
        if (k.objectType != NUBOENC_MAIN && k.objectType != NUBOENC_LOW &&
            k.objectType != NUBOENC_LTP)
            return false;
        return k.outputFormat == NUBOENC_OUTPUT_ADTS || !k.config.empty();
    }

    void check(const Segment &s) const {
        if (s.frames.empty() || !decodable(s.key)) return;
        const refdec::Decoded d =
            refdec::decode(s.frames, s.key.outputFormat ? std::vector<uint8_t>{} : s.key.config,
                           decoderRate_, static_cast<int>(channels_));
        const std::string where = "segment of " + str(static_cast<long long>(s.frames.size())) +
                                  " frames, " + (s.key.outputFormat ? "ADTS" : "raw") + " ot " +
                                  str(s.key.objectType) + ": ";
        REQUIRE(d.errors == 0, where + d.firstError);
        REQUIRE(d.frames == static_cast<int>(s.frames.size()), where + "decoded " + str(d.frames));
        // FFmpeg places at most 8 channels of a program configuration with
        // more elements; up to 8 every channel must come out.
        if (channels_ <= 8)
            REQUIRE(d.channels == static_cast<int>(channels_),
                    where + "channels " + str(d.channels));
        else
            REQUIRE(d.channels >= 1 && d.channels <= static_cast<int>(channels_),
                    where + "channels " + str(d.channels));
        for (const auto &channel : d.pcm)
            for (float v : channel) REQUIRE(std::isfinite(v), where + "decoded sample not finite");
    }

    uint32_t channels_;
    int decoderRate_;
    Segment current_;
};

// --- The contract of nuboEncEncode ---------------------------------------------

// What a refused call must leave untouched.
struct Snapshot {
    uint32_t frameCount, flushCount;
    int32_t bitBalance;
    double quality;
    std::vector<const double *> staged;
    explicit Snapshot(const EncoderInstance *inst)
        : frameCount(inst->frameCount), flushCount(inst->flushCount), bitBalance(inst->bitBalance),
          quality(inst->quantTables.quality) {
        for (uint32_t i = 0; i < inst->channelCount; i++) {
            staged.push_back(inst->stageBuffer0[i]);
            staged.push_back(inst->stageBuffer3[i]);
        }
    }
    bool operator==(const Snapshot &o) const {
        return frameCount == o.frameCount && flushCount == o.flushCount &&
               bitBalance == o.bitBalance &&
               (quality == o.quality || (std::isnan(quality) && std::isnan(o.quality))) &&
               staged == o.staged;
    }
};

class Session {
public:
    Session(nuboEncHandle h, uint32_t sampleRate, uint32_t channels, uint32_t maxSamples,
            uint32_t maxBytes)
        : h_(h), n_(channels), sampleRate_(sampleRate), maxSamples_(maxSamples),
          maxBytes_(maxBytes), srIndex_(GetSRIndex(sampleRate)), decoder_(sampleRate, channels) {}

    // One call that the interface must serve; returns what it returned.
    int encode(const void *input, uint32_t samples, int bufferSize, const char *what) {
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h_);
        std::vector<unsigned char> out(static_cast<size_t>(bufferSize));
        // A refused configuration may leave a format in the record that the
        // encoder cannot serve: then the call is refused as a whole.
        const bool inputOk = cfg->inputFormat == NUBOENC_INPUT_16BIT ||
                             cfg->inputFormat == NUBOENC_INPUT_32BIT ||
                             cfg->inputFormat == NUBOENC_INPUT_FLOAT;
        const bool outputOk =
            cfg->outputFormat == NUBOENC_OUTPUT_RAW || cfg->outputFormat == NUBOENC_OUTPUT_ADTS;
        // Likewise an object type that is not coded, or an MPEG version
        // that the stream cannot signal.
        const bool streamOk =
            (cfg->objectType == NUBOENC_MAIN || cfg->objectType == NUBOENC_LOW ||
             cfg->objectType == NUBOENC_LTP) &&
            cfg->mpegVersion <= NUBOENC_MPEG2 &&
            !(cfg->objectType == NUBOENC_LTP && cfg->mpegVersion != NUBOENC_MPEG4);
        if (!outputOk || !streamOk || (samples != 0 && !inputOk)) {
            refuse(input, samples, out.data(), bufferSize,
                   "format left by a refused configuration");
            return -1;
        }
        decoder_.begin(h_);
        calls_++;
        const bool ended = samples == 0 ? flushes_ + 1 > 4 : flushes_ > 4;
        if (samples == 0) flushes_++;
        const bool due = !ended && calls_ > 3;
        if (!ended) staged_++;
        note("call %d: %u samples (%s), buffer %d, %s", calls_, samples, what, bufferSize,
             describe(*cfg).c_str());
        const uint32_t outputFormat = cfg->outputFormat, objectType = cfg->objectType,
                       mpegVersion = cfg->mpegVersion, inputFormat = cfg->inputFormat;
        std::vector<uint32_t> map(cfg->channelMap, cfg->channelMap + n_);
        const int bytes = nuboEncEncode(h_, input, samples, out.data(), bufferSize);
        note("  -> %d", bytes);
        const std::string at = "at call " + str(calls_) + ", result " + str(bytes);
        if (!ended) checkStaged(input, samples, inputFormat, map, at);
        if (!due) {
            REQUIRE(bytes == 0, at);
            return bytes;
        }
        if (bytes < 0) {
            // Only a buffer below the announced size may fail to hold a frame.
            REQUIRE(bytes == -1 && bufferSize < static_cast<int>(maxBytes_), at);
            lost_++;
            decoder_.gap();
            return bytes;
        }
        REQUIRE(bytes > 0, at);
        REQUIRE(bytes <= bufferSize, at);
        REQUIRE(bytes <= static_cast<int>(maxBytes_), at);
        frames_++;
        if (outputFormat == NUBOENC_OUTPUT_ADTS) {
            REQUIRE(bytes <= 8191, at);
            checkAdtsHeader(out.data(), bytes, objectType, mpegVersion, at);
        }
        decoder_.add(out.data(), bytes);
        return bytes;
    }

    // One call that the interface must refuse without touching the instance.
    void refuse(const void *input, uint32_t samples, unsigned char *out, int bufferSize,
                const char *why) {
        note("refused call: %u samples, buffer %d (%s)", samples, bufferSize, why);
        const Snapshot before(h_);
        const int r = nuboEncEncode(h_, input, samples, out, bufferSize);
        REQUIRE(r == -1, std::string(why) + ", result " + str(r));
        REQUIRE(Snapshot(h_) == before, why);
    }

    void flush() {
        // A host whose configuration was refused mends it before the end.
        EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h_);
        if (cfg->outputFormat != NUBOENC_OUTPUT_RAW && cfg->outputFormat != NUBOENC_OUTPUT_ADTS) {
            cfg->outputFormat = NUBOENC_OUTPUT_ADTS;
            note("output format mended");
        }
        if ((cfg->objectType != NUBOENC_MAIN && cfg->objectType != NUBOENC_LOW &&
             cfg->objectType != NUBOENC_LTP) ||
            cfg->mpegVersion > NUBOENC_MPEG2 ||
            (cfg->objectType == NUBOENC_LTP && cfg->mpegVersion != NUBOENC_MPEG4)) {
            cfg->objectType = NUBOENC_LOW;
            cfg->mpegVersion = NUBOENC_MPEG4;
            note("object type mended");
        }
        for (int i = 0; i < 6; i++) encode(nullptr, 0, static_cast<int>(maxBytes_), "flush");
        // Every call that staged a block beyond the first three gave a frame
        // (or lost one to a small buffer); with all input at the start and the
        // four flush calls at the end that is N + 1 frames for N blocks.
        REQUIRE(frames_ + lost_ == std::max(staged_ - 3, 0),
                "frames " + str(frames_) + ", staged " + str(staged_));
        decoder_.finish();
    }

    uint32_t channels() const { return n_; }
    uint32_t sampleRate() const { return sampleRate_; }
    uint32_t maxSamples() const { return maxSamples_; }
    uint32_t maxBytes() const { return maxBytes_; }
    nuboEncHandle handle() const { return h_; }
    bool ended() const { return flushes_ > 4; }

private:
    // The block just staged holds the input converted to the 16-bit scale:
    // integers exactly, floats with NaN as silence and limited to +-32768000,
    // each coded channel from its mapped slot, and zeros after the samples.
    void checkStaged(const void *input, uint32_t samples, uint32_t format,
                     const std::vector<uint32_t> &map, const std::string &at) const {
        const uint32_t m = samples / n_;
        const auto *bytes = static_cast<const uint8_t *>(input);
        for (uint32_t i = 0; i < n_; i++) {
            const double *block = h_->stageBuffer3[i];
            REQUIRE(block != nullptr, at + " no staged block");
            const uint32_t slot = map[i] < n_ ? map[i] : i;
            for (uint32_t j = 0; j < 1024; j++) {
                double expected = 0;
                if (j < m) {
                    const size_t k = slot + static_cast<size_t>(j) * n_;
                    if (format == NUBOENC_INPUT_16BIT) {
                        int16_t v;
                        std::memcpy(&v, bytes + 2 * k, 2);
                        expected = v;
                    } else if (format == NUBOENC_INPUT_32BIT) {
                        int32_t v;
                        std::memcpy(&v, bytes + 4 * k, 4);
                        expected = v / 256.0;
                    } else {
                        float v;
                        std::memcpy(&v, bytes + 4 * k, 4);
                        expected =
                            std::isnan(v) ? 0.0 : std::clamp<double>(v, -32768000.0, 32768000.0);
                    }
                }
                REQUIRE(block[j] == expected, at + " staged sample " + str(j) + " of channel " +
                                                  str(i) + " is " + std::to_string(block[j]) +
                                                  ", not " + std::to_string(expected));
            }
        }
    }

    void checkAdtsHeader(const unsigned char *f, int bytes, uint32_t objectType,
                         uint32_t mpegVersion, const std::string &at) const {
        REQUIRE(bytes >= 7, at);
        REQUIRE(f[0] == 0xFF && (f[1] & 0xF0) == 0xF0, at + " syncword");
        REQUIRE(((f[1] >> 3) & 1) == (mpegVersion & 1), at + " ID bit");
        REQUIRE((f[1] & 0x07) == 0x01, at + " layer / protection_absent");
        REQUIRE((f[2] >> 6) == ((objectType - 1) & 3), at + " profile");
        REQUIRE(((f[2] >> 2) & 0x0F) == srIndex_, at + " sampling index");
        const int length = ((f[3] & 0x03) << 11) | (f[4] << 3) | (f[5] >> 5);
        REQUIRE(length == bytes, at + " frame_length " + str(length));
        REQUIRE((f[6] & 0x03) == 0, at + " raw data blocks");
    }

    nuboEncHandle h_;
    uint32_t n_, sampleRate_, maxSamples_, maxBytes_;
    int srIndex_;
    DecodeChecker decoder_;
    int calls_ = 0, flushes_ = 0, staged_ = 0, frames_ = 0, lost_ = 0;
};

void checkDecoderConfig(nuboEncHandle h, uint32_t sampleRate) {
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    unsigned char *asc = nullptr;
    uint32_t length = 0;
    REQUIRE(nuboEncGetDecoderSpecificInfo(nullptr, &asc, &length) == -1, "null handle");
    REQUIRE(nuboEncGetDecoderSpecificInfo(h, nullptr, &length) == -1, "null buffer");
    REQUIRE(nuboEncGetDecoderSpecificInfo(h, &asc, nullptr) == -1, "null length");
    const int r = nuboEncGetDecoderSpecificInfo(h, &asc, &length);
    note("decoder configuration: %d, %u bytes", r, length);
    if (cfg->mpegVersion == NUBOENC_MPEG2) {
        REQUIRE(r == -2, "MPEG-2 gives " + str(r));
        return;
    }
    REQUIRE(r == 0 && asc != nullptr && length >= 2, "result " + str(r));
    REQUIRE((asc[0] >> 3) == (cfg->objectType & 31), "object type bits");
    REQUIRE((((asc[0] & 7) << 1) | (asc[1] >> 7)) == GetSRIndex(sampleRate), "sampling index bits");
    std::free(asc);
}

void reconfigure(FuzzedDataProvider &fdp, nuboEncHandle h, uint32_t sampleRate, uint32_t channels) {
    EncoderConfig *own = nuboEncGetCurrentConfiguration(h);
    // Usually the instance's own record; sometimes a copy, as a host may keep one.
    const bool copy = fdp.ConsumeIntegral<uint8_t>() < 40;
    EncoderConfig other = *own;
    EncoderConfig *cfg = copy ? &other : own;
    randomConfiguration(fdp, cfg, sampleRate, channels);
    const bool acceptable = configurationAcceptable(*cfg, sampleRate);
    const uint32_t engine = cfg->psyModelIndex == 1 ? 1 : 0;
    note("configure%s: %s", copy ? " (copy)" : "", describe(*cfg).c_str());
    const int r = nuboEncSetConfiguration(h, cfg);
    note("  -> %d", r);
    REQUIRE(r == (acceptable ? 1 : 0), "configuration result " + str(r));
    REQUIRE(own->version == NUBOENC_CFG_VERSION && std::strcmp(own->name, "1.28") == 0,
            "version fields");
    if (r == 1) {
        REQUIRE(cfg->quantQuality >= 10 && cfg->quantQuality <= 500,
                "quality " + str(cfg->quantQuality));
        REQUIRE(cfg->psyModelIndex == engine && own->psyModelIndex == engine,
                "model index " + str(own->psyModelIndex));
        // The perceptual engine keeps the asked rate as it is.
        if (engine == 1) REQUIRE(own->bitRate == cfg->bitRate, "bit rate moved");
        REQUIRE(own->bitRate <= MaxBitrate(sampleRate), "bit rate " + str(own->bitRate));
        REQUIRE(std::memcmp(own->channelMap, cfg->channelMap, sizeof own->channelMap) == 0,
                "channel map");
    }
}

// Writes one field of the instance's record directly, as the interface allows.
void poke(FuzzedDataProvider &fdp, nuboEncHandle h) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    const int field = fdp.ConsumeIntegralInRange<int>(0, 10);
    const uint32_t value = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 4)
                                             : fdp.ConsumeIntegral<uint32_t>();
    note("poke field %d = %u", field, value);
    switch (field) {
    case 0:
        cfg->objectType = value;
        break;
    case 1:
        cfg->mpegVersion = value;
        break;
    case 2:
        cfg->useLfe = value;
        break;
    case 3:
        cfg->useTns = value;
        break;
    case 4:
        cfg->allowMidSide = value;
        break;
    case 5:
        cfg->bandWidth = value;
        break;
    case 6:
        cfg->blockControl = value;
        break;
    case 7:
        cfg->bitRate = value;
        break;
    case 8:
        cfg->channelMap[value % NUBOENC_MAX_CHANNELS] = fdp.ConsumeIntegral<uint32_t>();
        break;
    case 10:
        cfg->psyModelIndex = value; // the engine switched without a configuration call
        break;
    default:
        cfg->outputFormat = value & 1;
        break;
    }
}

// A call with valid arguments; the size and content of the input are random.
void encodeRandom(FuzzedDataProvider &fdp, Session &s) {
    const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(s.handle());
    const uint32_t max = s.maxSamples();
    const uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    const uint32_t samples = r < 180 ? max : fdp.ConsumeIntegralInRange<uint32_t>(1, max);
    const uint8_t b = fdp.ConsumeIntegral<uint8_t>();
    int bufferSize = static_cast<int>(s.maxBytes());
    if (b >= 200 && b < 230)
        bufferSize += fdp.ConsumeIntegralInRange<int>(1, 20000);
    else if (b >= 230)
        bufferSize = fdp.ConsumeIntegralInRange<int>(1, bufferSize);
    std::string what;
    const std::vector<uint8_t> input =
        makeInput(fdp, cfg->inputFormat, samples, s.channels(), what);
    s.encode(input.data(), samples, bufferSize, what.c_str());
}

// Calls that the interface must refuse and that change nothing.
void encodeInvalid(FuzzedDataProvider &fdp, Session &s) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(s.handle());
    const uint32_t max = s.maxSamples();
    std::vector<unsigned char> out(s.maxBytes());
    std::vector<uint8_t> input((max + 4096) * 4);
    switch (fdp.ConsumeIntegralInRange<int>(0, 5)) {
    case 0:
        s.refuse(input.data(), max + fdp.ConsumeIntegralInRange<uint32_t>(1, 4096), out.data(),
                 static_cast<int>(out.size()), "more samples than announced");
        break;
    case 1:
        s.refuse(nullptr, fdp.ConsumeIntegralInRange<uint32_t>(1, max), out.data(),
                 static_cast<int>(out.size()), "null input");
        break;
    case 2:
        s.refuse(input.data(), max, out.data(), -fdp.ConsumeIntegralInRange<int>(0, 1 << 20),
                 "buffer size below 1");
        break;
    case 3:
        s.refuse(input.data(), max, nullptr, static_cast<int>(out.size()), "null output");
        break;
    case 4: {
        const uint32_t kept = cfg->inputFormat;
        cfg->inputFormat = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(5, 10) : 2;
        s.refuse(input.data(), fdp.ConsumeIntegralInRange<uint32_t>(1, max), out.data(),
                 static_cast<int>(out.size()), "unsupported input format");
        cfg->inputFormat = kept;
        break;
    }
    default: {
        const uint32_t kept = cfg->outputFormat;
        cfg->outputFormat = fdp.ConsumeIntegralInRange<uint32_t>(2, 0xFFFFFFFFu);
        s.refuse(input.data(), fdp.ConsumeIntegralInRange<uint32_t>(0, max), out.data(),
                 static_cast<int>(out.size()), "unsupported output format");
        cfg->outputFormat = kept;
        break;
    }
    }
}

void run(FuzzedDataProvider &fdp) {
    const uint32_t sampleRate = chooseSampleRate(fdp);
    const uint32_t channels = chooseChannels(fdp);
    uint32_t maxSamples = 0xDEAD, maxBytes = 0xBEEF;
    note("open %u Hz, %u channels", sampleRate, channels);
    nuboEncHandle h = nuboEncOpen(sampleRate, channels, &maxSamples, &maxBytes);
    if (channels == 0 || channels > NUBOENC_MAX_CHANNELS || sampleRate < 2) {
        REQUIRE(h == nullptr, "open accepted what it must refuse");
        return;
    }
    if (channels > kMaxOpenChannels) {
        REQUIRE(h == nullptr, "open accepted more channels than tags can carry");
        return;
    }
    REQUIRE(h != nullptr, "open failed");
    REQUIRE(maxSamples == 1024 * channels && maxBytes == 768 * channels, "announced sizes");

    Session s(h, sampleRate, channels, maxSamples, maxBytes);
    if (fdp.ConsumeIntegral<uint8_t>() < 230) reconfigure(fdp, h, sampleRate, channels);

    // Longer streams for few channels; every input stays fast.
    const int maxOps = channels <= 2 ? 40 : channels <= 8 ? 24 : 6;
    const int ops = fdp.ConsumeIntegralInRange<int>(0, maxOps);
    for (int op = 0; op < ops && fdp.remaining_bytes() > 0; op++) {
        const uint8_t kind = fdp.ConsumeIntegral<uint8_t>();
        if (kind < 170)
            encodeRandom(fdp, s);
        else if (kind < 185)
            reconfigure(fdp, h, sampleRate, channels);
        else if (kind < 197)
            poke(fdp, h);
        else if (kind < 202)
            checkDecoderConfig(h, sampleRate);
        else if (kind < 222)
            encodeInvalid(fdp, s);
        else
            s.encode(fdp.ConsumeBool() ? nullptr : &kind, 0, static_cast<int>(maxBytes),
                     "no samples");
    }
    s.flush();
    REQUIRE(nuboEncClose(h) == 0, "close");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    journal.clear();
    FuzzedDataProvider fdp(data, size);
    run(fdp);
    // NUBOENC_FUZZ_TRACE=1 prints what each input did, for replaying one.
    static const bool trace = std::getenv("NUBOENC_FUZZ_TRACE") != nullptr;
    if (trace) std::fprintf(stderr, "%s\n", journal.c_str());
    return 0;
}
