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
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <libavcodec/avcodec.h>

#include "core/encoder_instance.h"
#include "encoder/he_encoder.h"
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
// The input rates a high-efficiency stream takes.
const uint32_t kHeRates[5] = {22050, 24000, 32000, 44100, 48000};

uint32_t chooseSampleRate(FuzzedDataProvider &fdp) {
    const uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    if (r < 100) return kIndexRates[r % 12];
    if (r < 150) return kHeRates[r % 5];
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

// --- High efficiency -----------------------------------------------------------

// Object type 29 (high efficiency with parametric stereo) is modelled once the
// header names it; until then an uncoded type stands in for it, so that a
// library that starts to take it never disagrees with this model.
constexpr uint32_t kHeV2 = 29;

uint32_t mapUnknownTypes(uint32_t objectType) {
#ifdef NUBOENC_HE_AAC_V2
    static_assert(NUBOENC_HE_AAC_V2 == kHeV2, "object type 29");
    return objectType;
#else
    constexpr uint32_t kStandInType = 6; // a type no version of the library codes
    return objectType == kHeV2 ? kStandInType : objectType;
#endif
}

bool isHeType(uint32_t objectType) {
#ifdef NUBOENC_HE_AAC_V2
    if (objectType == NUBOENC_HE_AAC_V2) return true;
#endif
    return objectType == NUBOENC_HE_AAC;
}

bool heRateSupported(uint32_t rate) {
    return std::find(std::begin(kHeRates), std::end(kHeRates), rate) != std::end(kHeRates);
}

// Channels of the core stream: parametric stereo codes a mono core.
uint32_t heCoreChannels(uint32_t objectType, uint32_t channels) {
    return objectType == kHeV2 ? 1 : channels;
}

// The channel configuration of `channels` coded channels in the default
// element layout: a centre single element first (above two channels), pairs,
// and a leftover last channel as LFE (useLfe) or another single element. 0
// where the elements match no standard configuration (a program
// configuration describes them).
int expectedChannelConfiguration(uint32_t channels, bool lfe) {
    switch (channels) {
    case 1:
    case 2:
    case 3:
    case 5:
        return static_cast<int>(channels);
    case 4:
        return lfe ? 0 : 4;
    case 6:
        return lfe ? 6 : 0;
    case 8:
        return lfe ? 7 : 0;
    default:
        return 0;
    }
}

void randomConfiguration(FuzzedDataProvider &fdp, EncoderConfig *cfg, uint32_t sampleRate,
                         uint32_t channels) {
    uint8_t r = fdp.ConsumeIntegral<uint8_t>();
    // An instance that high efficiency can code gets it as often as any
    // other coded type together.
    static const uint32_t kCodedTypes[6] = {NUBOENC_MAIN,   NUBOENC_LOW,    NUBOENC_LTP,
                                            NUBOENC_HE_AAC, NUBOENC_HE_AAC, NUBOENC_HE_AAC};
    const uint32_t codedChoices = heRateSupported(sampleRate) && channels <= 8 ? 6 : 4;
    cfg->objectType = r < 210   ? kCodedTypes[r % codedChoices]
                      : r < 220 ? kHeV2
                      : r < 235 ? 3
                                : fdp.ConsumeIntegralInRange<uint32_t>(0, 40);
    cfg->objectType = mapUnknownTypes(cfg->objectType);
    const bool he = isHeType(cfg->objectType);
    r = fdp.ConsumeIntegral<uint8_t>();
    cfg->mpegVersion = r < (he ? 200 : 150) ? 0 : r < 245 ? 1 : fdp.ConsumeIntegral<uint32_t>();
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

    // High efficiency takes the rates of its core, at half the input rate.
    const uint32_t maxRate = MaxBitrate(he ? sampleRate / 2 : sampleRate);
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
bool configurationAcceptable(const EncoderConfig &c, uint32_t sampleRate, uint32_t channels) {
    if (c.outputFormat != NUBOENC_OUTPUT_RAW && c.outputFormat != NUBOENC_OUTPUT_ADTS) return false;
    if (c.inputFormat != NUBOENC_INPUT_16BIT && c.inputFormat != NUBOENC_INPUT_32BIT &&
        c.inputFormat != NUBOENC_INPUT_FLOAT)
        return false;
    // High efficiency: MPEG-4, up to 8 channels (parametric stereo: exactly
    // 2), five input rates, and at most the core's largest rate per coded
    // channel (parametric stereo codes the rate of both channels in one).
    if (isHeType(c.objectType)) {
        const bool ps = c.objectType == kHeV2;
        const bool channelsOk = ps ? channels == 2 : channels <= 8;
        return c.mpegVersion == NUBOENC_MPEG4 && channelsOk && heRateSupported(sampleRate) &&
               static_cast<uint64_t>(c.bitRate) * (ps ? 2 : 1) <= MaxBitrate(sampleRate / 2);
    }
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
    bool fromStart = false; // the first frames of the instance's stream
};

// The framing a high-efficiency stream codes with: its core takes the output
// format and the LFE choice of the last configuration accepted, and the
// wrapper its type, whatever the record says later.
struct HeFraming {
    uint32_t outputFormat, lfe;
    // The type the wrapper codes (5 or 29), whichever the record names.
    uint32_t objectType;
};

class DecodeChecker {
public:
    DecodeChecker(uint32_t sampleRate, uint32_t channels) : channels_(channels) {
        decoderRate_ = static_cast<int>(kIndexRates[GetSRIndex(sampleRate)]);
    }

    // Called before each encode call with the configuration it will code
    // with; `he` is the framing of a high-efficiency stream.
    void begin(nuboEncHandle h, const HeFraming *he = nullptr) {
        const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
        StreamKey key;
        key.outputFormat = he ? he->outputFormat : cfg->outputFormat;
        key.objectType = he ? he->objectType : cfg->objectType;
        key.mpegVersion = cfg->mpegVersion;
        key.lfe = (he ? he->lfe : cfg->useLfe) != 0;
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
        if (!begun_) current_.fromStart = begun_ = true;
    }

    void add(const unsigned char *frame, int bytes) {
        current_.frames.emplace_back(frame, frame + bytes);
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
            k.objectType != NUBOENC_LTP && !isHeType(k.objectType))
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
        if (isHeType(s.key.objectType)) {
            checkHe(s, d, where);
            return;
        }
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

    // A high-efficiency stream decodes at the input rate with the replicated
    // band found (a mono one as stereo, which FFmpeg's decoder gives whenever
    // a stream may carry parametric stereo). A segment that begins where the
    // framing changed may start without the replication header, so only a
    // stream's first segment is held to the rate and profile.
    void checkHe(const Segment &s, const refdec::Decoded &d, const std::string &where) const {
        const int expected = channels_ == 1 || s.key.objectType == kHeV2 ? 2 : channels_;
        REQUIRE(d.channels == expected, where + "channels " + str(d.channels));
        if (s.fromStart) {
            REQUIRE(d.sampleRate == decoderRate_, where + "decoded rate " + str(d.sampleRate));
            const int profile =
                s.key.objectType == kHeV2 ? FF_PROFILE_AAC_HE_V2 : FF_PROFILE_AAC_HE;
            // FFmpeg's decoder reports a mono stream of a single frame with
            // parametric stereo's profile (measured: one frame of mono ADTS
            // at 32 kHz gives profile 28; two frames or more give 4).
            const bool monoFrame =
                channels_ == 1 && s.frames.size() == 1 && d.profile == FF_PROFILE_AAC_HE_V2;
            REQUIRE(d.profile == profile || monoFrame, where + "profile " + str(d.profile));
        }
        for (const auto &channel : d.pcm)
            for (float v : channel) REQUIRE(std::isfinite(v), where + "decoded sample not finite");
    }

    uint32_t channels_;
    int decoderRate_;
    Segment current_;
    bool begun_ = false;
};

// --- The contract of nuboEncEncode ---------------------------------------------

// What a refused call must leave untouched: the counts, the rate control
// and the staged blocks, and of a high-efficiency stream what its wrapper
// has taken and handed to its core.
struct Snapshot {
    uint32_t frameCount, flushCount;
    int32_t bitBalance;
    double quality;
    std::vector<const double *> staged;
    bool he;
    HeProgress progress{};
    explicit Snapshot(const EncoderInstance *inst)
        : frameCount(inst->frameCount), flushCount(inst->flushCount), bitBalance(inst->bitBalance),
          quality(inst->quantTables.quality), he(inst->he != nullptr) {
        for (uint32_t i = 0; i < inst->channelCount; i++) {
            staged.push_back(inst->stageBuffer0[i]);
            staged.push_back(inst->stageBuffer3[i]);
        }
        if (he) progress = heProgress(inst);
    }
    bool operator==(const Snapshot &o) const {
        const HeProgress &p = progress, &q = o.progress;
        const bool sameHe =
            he == o.he &&
            (!he || (p.collected == q.collected && p.coreCalls == q.coreCalls &&
                     p.inputSamples == q.inputSamples && p.framesOut == q.framesOut &&
                     p.flushing == q.flushing && p.coreFrameCount == q.coreFrameCount &&
                     p.coreFlushCount == q.coreFlushCount));
        return frameCount == o.frameCount && flushCount == o.flushCount &&
               bitBalance == o.bitBalance &&
               (quality == o.quality || (std::isnan(quality) && std::isnan(o.quality))) &&
               staged == o.staged && sameHe;
    }
};

// The pipeline a stream runs through, fixed by its first served call: the
// Main / Low Complexity / LTP coder, or the high-efficiency wrapper around a
// core. Once a stream has begun, a configuration of the other family (or of
// the other high-efficiency type) is refused, and so is every call while the
// record names a type of the other family.
enum class Family { None, Core, He };

// High efficiency: frames of 2048 input samples, the first after the eighth
// block, and a core that lags three frames.
constexpr int kHeFirstFrameCall = 8;
constexpr uint64_t kHeFrameSamples = 2048;

class Session {
    // The counts of the model, put back when a call is refused.
    struct Counts {
        int calls, flushes, staged, frames, heBlocks, heNeeded, heOutputs, heSampleFrames;
        bool heFlushing;
        uint64_t heSamples;
    };
    Counts counts() const {
        return {calls_,    flushes_,   staged_,         frames_,     heBlocks_,
                heNeeded_, heOutputs_, heSampleFrames_, heFlushing_, heSamples_};
    }
    void restore(const Counts &c) {
        calls_ = c.calls;
        flushes_ = c.flushes;
        staged_ = c.staged;
        frames_ = c.frames;
        heBlocks_ = c.heBlocks;
        heNeeded_ = c.heNeeded;
        heOutputs_ = c.heOutputs;
        heSampleFrames_ = c.heSampleFrames;
        heFlushing_ = c.heFlushing;
        heSamples_ = c.heSamples;
    }

public:
    Session(nuboEncHandle h, uint32_t sampleRate, uint32_t channels, uint32_t maxSamples,
            uint32_t maxBytes)
        : h_(h), n_(channels), sampleRate_(sampleRate), maxSamples_(maxSamples),
          maxBytes_(maxBytes), srIndex_(GetSRIndex(sampleRate)), decoder_(sampleRate, channels) {}

    // True when a configuration of objectType would change the kind of a
    // stream that has begun: Main, LC and LTP are one kind, 5 and 29 one
    // each (the wrapper's type).
    bool changesKind(uint32_t objectType) const {
        if (family_ == Family::None) return false;
        if (family_ == Family::Core) return isHeType(objectType);
        return objectType != heType_;
    }

    // A high-efficiency configuration was taken: the wrapper exists from now
    // on, and its core codes with this framing (the LFE choice in force when
    // the core first codes: at the second block, or the flush).
    void heConfigured(const EncoderConfig &cfg) {
        heOpen_ = true;
        const bool coreBegun = heBlocks_ >= 2 || heFlushing_;
        heFraming_ = {cfg.outputFormat, coreBegun ? heFraming_.lfe : cfg.useLfe, cfg.objectType};
    }

    // True when the instance codes (or would code) through the wrapper.
    bool heStream() const {
        const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h_);
        return family_ == Family::He || (family_ == Family::None && isHeType(cfg->objectType));
    }
    bool heOpen() const { return heOpen_; }
    const HeFraming &heFraming() const { return heFraming_; }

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
        // A high-efficiency stream needs the wrapper, set up by a configuration
        // that was taken, and MPEG-4.
        const bool he = heStream();
        const bool streamOk =
            he ? isHeType(cfg->objectType) && heOpen_ && cfg->mpegVersion == NUBOENC_MPEG4
               : (cfg->objectType == NUBOENC_MAIN || cfg->objectType == NUBOENC_LOW ||
                  cfg->objectType == NUBOENC_LTP) &&
                     cfg->mpegVersion <= NUBOENC_MPEG2 &&
                     !(cfg->objectType == NUBOENC_LTP && cfg->mpegVersion != NUBOENC_MPEG4);
        if (!outputOk || !streamOk || (samples != 0 && !inputOk)) {
            refuse(input, samples, out.data(), bufferSize,
                   "format left by a refused configuration");
            return -1;
        }
        // Samples after the end of the input cannot be coded: Main, LC and
        // LTP end once the flush is over, high efficiency once it begins.
        if (samples != 0 && (he ? heFlushing_ : flushes_ > 4)) {
            refuse(input, samples, out.data(), bufferSize, "samples after the end of the input");
            return -1;
        }
        if (family_ == Family::None) {
            family_ = he ? Family::He : Family::Core;
            heType_ = he ? heFraming_.objectType : cfg->objectType;
        }
        if (he) return encodeHe(input, samples, bufferSize, what, out);
        decoder_.begin(h_);
        const Counts counted = counts();
        const Snapshot before(h_);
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
        if (bytes == -1)
            return retryRefused(counted, before, due, bufferSize, at, input, samples, what);
        if (!ended) checkStaged(input, samples, inputFormat, map, at, false);
        if (!frameReturned(bytes, due, bufferSize, at)) return bytes;
        if (outputFormat == NUBOENC_OUTPUT_ADTS) {
            REQUIRE(bytes <= 8191, at);
            checkAdtsHeader(out.data(), bytes, (objectType - 1) & 3, mpegVersion, srIndex_, at);
        }
        decoder_.add(out.data(), bytes);
        return bytes;
    }

    // A call refused for its buffer must have had a frame due and a buffer
    // below the announced size, and must have changed nothing: the model is
    // put back as it was and the call made again with the announced size, as
    // a host would, which must give the stream of a call never refused.
    int retryRefused(const Counts &counted, const Snapshot &before, bool due, int bufferSize,
                     const std::string &at, const void *input, uint32_t samples, const char *what) {
        REQUIRE(due && bufferSize < static_cast<int>(maxBytes_), at + ": refused");
        REQUIRE(Snapshot(h_) == before, at + ": refused, yet the instance changed");
        restore(counted);
        note("  refused for its buffer: made again with %u bytes", maxBytes_);
        return encode(input, samples, static_cast<int>(maxBytes_), what);
    }

    // Checks a call's result against whether a frame was due: nothing when
    // none was, a frame within the buffer and the announced size when one
    // was (counted). True when the call returned a frame.
    bool frameReturned(int bytes, bool due, int bufferSize, const std::string &at) {
        if (!due) {
            REQUIRE(bytes == 0, at);
            return false;
        }
        REQUIRE(bytes > 0, at);
        REQUIRE(bytes <= bufferSize, at);
        REQUIRE(bytes <= static_cast<int>(maxBytes_), at);
        frames_++;
        return true;
    }

    // A served call of a high-efficiency stream. Blocks are collected in
    // pairs; the eighth block and every second one after it give a frame.
    // The first call without samples ends the input (later samples are
    // refused); from then on each such call gives the next frame until
    // ceil((N + NUBOENC_HE_DELAY) / 2048) frames for N samples are out.
    int encodeHe(const void *input, uint32_t samples, int bufferSize, const char *what,
                 std::vector<unsigned char> &out) {
        const EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h_);
        decoder_.begin(h_, &heFraming_);
        const Counts counted = counts();
        const Snapshot before(h_);
        calls_++;
        bool due = false;
        if (samples == 0) {
            flushes_++;
            if (!heFlushing_) startHeFlush();
            due = frames_ < heNeeded_ && frames_ < heOutputs_;
        } else {
            heBlocks_++;
            heSamples_ += samples / n_;
            due = heBlocks_ >= kHeFirstFrameCall && heBlocks_ % 2 == 0;
        }
        note("call %d (high efficiency, block %d): %u samples (%s), buffer %d, %s", calls_,
             heBlocks_, samples, what, bufferSize, describe(*cfg).c_str());
        const uint32_t objectType = heFraming_.objectType, inputFormat = cfg->inputFormat;
        const std::vector<uint32_t> map(cfg->channelMap, cfg->channelMap + n_);
        const int bytes = nuboEncEncode(h_, input, samples, out.data(), bufferSize);
        note("  -> %d", bytes);
        const std::string at = "at call " + str(calls_) + ", result " + str(bytes);
        if (bytes == -1)
            return retryRefused(counted, before, due, bufferSize, at, input, samples, what);
        if (samples != 0) checkStaged(input, samples, inputFormat, map, at, true);
        if (!frameReturned(bytes, due, bufferSize, at)) return bytes;
        if (heFraming_.outputFormat == NUBOENC_OUTPUT_ADTS) {
            REQUIRE(bytes <= 8191, at);
            // The core's header: Low Complexity at half the rate.
            checkAdtsHeader(out.data(), bytes, NUBOENC_LOW - 1, NUBOENC_MPEG4,
                            GetSRIndex(sampleRate_ / 2), at);
            const int configuration = ((out[2] & 1) << 2) | (out[3] >> 6);
            const int expected =
                expectedChannelConfiguration(heCoreChannels(objectType, n_), heFraming_.lfe != 0);
            REQUIRE(configuration == expected, at + " channel configuration " + str(configuration));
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
        if (heStream() && (family_ == Family::He || heOpen_)) {
            flushHe(cfg);
            return;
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
        // Every call that staged a block beyond the first three gave a frame;
        // with all input at the start and the four flush calls at the end
        // that is N + 1 frames for N blocks.
        REQUIRE(frames_ == std::max(staged_ - 3, 0),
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
    // The end of a high-efficiency stream: at most six frames remain after
    // the last block, so eight calls also see the zeros after them.
    void flushHe(EncoderConfig *cfg) {
        const uint32_t type = family_ == Family::He ? heType_ : heFraming_.objectType;
        if (cfg->objectType != type || cfg->mpegVersion != NUBOENC_MPEG4) {
            cfg->objectType = type;
            cfg->mpegVersion = NUBOENC_MPEG4;
            note("object type mended");
        }
        for (int i = 0; i < 8; i++) encode(nullptr, 0, static_cast<int>(maxBytes_), "flush");
        REQUIRE(family_ == Family::He && heFlushing_, "high-efficiency flush not served");
        // With whole blocks: ceil((N + delay) / 2048).
        const int expected = std::max(heSampleFrames_, std::min(heNeeded_, heOutputs_));
        REQUIRE(frames_ == expected, "frames " + str(frames_) + ", expected " + str(expected) +
                                         " for " + str(static_cast<long long>(heSamples_)) +
                                         " samples in " + str(heBlocks_) + " blocks");
        decoder_.finish();
    }

    // The first call without samples: the frames that hold the last sample
    // at the decoder's delay are due, as far as the core has them (its
    // frames: the pairs of blocks, a partial pair, one frame of silence and
    // the overlap).
    void startHeFlush() {
        heFlushing_ = true;
        heNeeded_ = static_cast<int>((heSamples_ + NUBOENC_HE_DELAY + kHeFrameSamples - 1) /
                                     kHeFrameSamples);
        heOutputs_ = (heBlocks_ + 1) / 2 + 2;
        heSampleFrames_ = frames_;
    }

    // The block just staged holds the input converted to the 16-bit scale:
    // integers exactly, floats with NaN as silence and limited to +-32768000
    // (high efficiency: every sample limited to +-8388608), each coded
    // channel from its mapped slot, and zeros after the samples. Main, LC
    // and LTP stage it for the coder; high efficiency collects it into the
    // frame for its core (with parametric stereo both input channels).
    void checkStaged(const void *input, uint32_t samples, uint32_t format,
                     const std::vector<uint32_t> &map, const std::string &at, bool he) const {
        const uint32_t m = samples / n_;
        const auto *bytes = static_cast<const uint8_t *>(input);
        const double limit = he ? 8388608.0 : 32768000.0;
        for (uint32_t i = 0; i < n_; i++) {
            const double *block = he ? heLastBlock(h_, i) : h_->stageBuffer3[i];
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
                        expected = std::isnan(v) ? 0.0 : v;
                    }
                    expected = std::clamp(expected, -limit, limit);
                }
                REQUIRE(block[j] == expected, at + " staged sample " + str(j) + " of channel " +
                                                  str(i) + " is " + std::to_string(block[j]) +
                                                  ", not " + std::to_string(expected));
            }
        }
    }

    void checkAdtsHeader(const unsigned char *f, int bytes, uint32_t profile, uint32_t mpegVersion,
                         int srIndex, const std::string &at) const {
        REQUIRE(bytes >= 7, at);
        REQUIRE(f[0] == 0xFF && (f[1] & 0xF0) == 0xF0, at + " syncword");
        REQUIRE(((f[1] >> 3) & 1) == (mpegVersion & 1), at + " ID bit");
        REQUIRE((f[1] & 0x07) == 0x01, at + " layer / protection_absent");
        REQUIRE((f[2] >> 6) == profile, at + " profile");
        REQUIRE(((f[2] >> 2) & 0x0F) == srIndex, at + " sampling index");
        const int length = ((f[3] & 0x03) << 11) | (f[4] << 3) | (f[5] >> 5);
        REQUIRE(length == bytes, at + " frame_length " + str(length));
        REQUIRE((f[6] & 0x03) == 0, at + " raw data blocks");
    }

    nuboEncHandle h_;
    uint32_t n_, sampleRate_, maxSamples_, maxBytes_;
    int srIndex_;
    DecodeChecker decoder_;
    int calls_ = 0, flushes_ = 0, staged_ = 0, frames_ = 0;
    Family family_ = Family::None;
    // High efficiency: the stream's type, whether the wrapper exists, the
    // framing of its core, the blocks and samples per channel taken, and
    // what the flush is to give.
    uint32_t heType_ = 0;
    bool heOpen_ = false, heFlushing_ = false;
    HeFraming heFraming_ = {NUBOENC_OUTPUT_ADTS, 0, NUBOENC_HE_AAC};
    int heBlocks_ = 0, heNeeded_ = 0, heOutputs_ = 0, heSampleFrames_ = 0;
    uint64_t heSamples_ = 0;
};

// Reads the bit fields of a decoder configuration in order.
struct BitReader {
    const unsigned char *data;
    uint32_t length, position = 0;
    uint32_t read(int bits) {
        uint32_t v = 0;
        for (int i = 0; i < bits; i++, position++) {
            REQUIRE(position < 8 * length, "decoder configuration too short");
            v = v << 1 | ((data[position / 8] >> (7 - position % 8)) & 1);
        }
        return v;
    }
};

// The explicit hierarchical configuration of a high-efficiency stream: its
// type with the core's rate and channels, the output rate, then the core
// (Low Complexity) and its three flags; a program configuration follows
// where no channel configuration fits.
void checkHeDecoderConfig(const Session &s, const unsigned char *asc, uint32_t length) {
    BitReader bits{asc, length};
    const uint32_t type = s.heFraming().objectType;
    REQUIRE(bits.read(5) == type, "object type bits");
    REQUIRE(static_cast<int>(bits.read(4)) == GetSRIndex(s.sampleRate() / 2), "core rate bits");
    const uint32_t configuration = bits.read(4);
    REQUIRE(static_cast<int>(configuration) ==
                expectedChannelConfiguration(heCoreChannels(type, s.channels()),
                                             s.heFraming().lfe != 0),
            "channel configuration " + str(configuration));
    REQUIRE(static_cast<int>(bits.read(4)) == GetSRIndex(s.sampleRate()), "output rate bits");
    REQUIRE(bits.read(5) == NUBOENC_LOW, "core object type bits");
    REQUIRE(bits.read(3) == 0, "core flags");
    if (configuration != 0) REQUIRE(length == 4, "length " + str(length));
}

void checkDecoderConfig(const Session &s) {
    const nuboEncHandle h = s.handle();
    const uint32_t sampleRate = s.sampleRate();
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
    if (isHeType(cfg->objectType) && s.heOpen()) {
        checkHeDecoderConfig(s, asc, length);
        std::free(asc);
        return;
    }
    REQUIRE((asc[0] >> 3) == (cfg->objectType & 31), "object type bits");
    REQUIRE((((asc[0] & 7) << 1) | (asc[1] >> 7)) == GetSRIndex(sampleRate), "sampling index bits");
    std::free(asc);
}

void reconfigure(FuzzedDataProvider &fdp, Session &s) {
    const nuboEncHandle h = s.handle();
    const uint32_t sampleRate = s.sampleRate(), channels = s.channels();
    EncoderConfig *own = nuboEncGetCurrentConfiguration(h);
    // Usually the instance's own record; sometimes a copy, as a host may keep one.
    const bool copy = fdp.ConsumeIntegral<uint8_t>() < 40;
    EncoderConfig other = *own;
    EncoderConfig *cfg = copy ? &other : own;
    randomConfiguration(fdp, cfg, sampleRate, channels);
    const bool he = isHeType(cfg->objectType);
    const bool changesKind = s.changesKind(cfg->objectType);
    const bool acceptable = !changesKind && configurationAcceptable(*cfg, sampleRate, channels);
    // High efficiency always codes with the perceptual engine.
    const uint32_t engine = he || cfg->psyModelIndex == 1 ? 1 : 0;
    note("configure%s: %s", copy ? " (copy)" : "", describe(*cfg).c_str());
    const int r = nuboEncSetConfiguration(h, cfg);
    note("  -> %d", r);
    REQUIRE(r == (acceptable ? 1 : 0), "configuration result " + str(r));
    REQUIRE(own->version == NUBOENC_CFG_VERSION && std::strcmp(own->name, "1.28") == 0,
            "version fields");
    // Refused as a change of kind, a configuration written into the record
    // leaves the record naming the stream's kind again.
    if (changesKind && !copy)
        REQUIRE(!s.changesKind(own->objectType), "object type left in the record");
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
    if (r == 1 && he) {
        // The top of the replicated band is written back.
        REQUIRE(own->bandWidth == cfg->bandWidth && own->bandWidth > 0 &&
                    own->bandWidth <= sampleRate / 2,
                "bandwidth " + str(own->bandWidth));
        s.heConfigured(*cfg);
    }
}

// Writes one field of the instance's record directly, as the interface allows.
void poke(FuzzedDataProvider &fdp, const Session &s) {
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(s.handle());
    const int field = fdp.ConsumeIntegralInRange<int>(0, 10);
    const uint32_t value = fdp.ConsumeBool() ? fdp.ConsumeIntegralInRange<uint32_t>(0, 4)
                                             : fdp.ConsumeIntegral<uint32_t>();
    note("poke field %d = %u", field, value);
    switch (field) {
    case 0:
        cfg->objectType = mapUnknownTypes(value);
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
    if (fdp.ConsumeIntegral<uint8_t>() < 230) reconfigure(fdp, s);

    // Longer streams for few channels; every input stays fast.
    const int maxOps = channels <= 2 ? 40 : channels <= 8 ? 24 : 6;
    const int ops = fdp.ConsumeIntegralInRange<int>(0, maxOps);
    for (int op = 0; op < ops && fdp.remaining_bytes() > 0; op++) {
        const uint8_t kind = fdp.ConsumeIntegral<uint8_t>();
        if (kind < 170)
            encodeRandom(fdp, s);
        else if (kind < 185)
            reconfigure(fdp, s);
        else if (kind < 197)
            poke(fdp, s);
        else if (kind < 202)
            checkDecoderConfig(s);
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
