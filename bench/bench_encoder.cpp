// Whole-encoder speed and memory through the host interface.
//
// BM_Encode codes 30 seconds of a music-like signal (float input, ADTS
// output) in a single iteration and reports "x realtime", the seconds of
// audio coded per second of wall time, together with the resulting bit rate.
// Open, configuration, every block, the flush and close are inside the timed
// region; making the signal is not.
//
// BM_PeakMemory opens and runs one stereo instance and reports what it holds:
// sizeof(EncoderInstance), the peak of the heap in use above the level before
// open (sampled with mallinfo2() after open and after every call, so scratch
// blocks freed within a call are not seen), and the growth of the resident set
// (VmRSS) and of its high-water mark (VmHWM, reset through
// /proc/self/clear_refs where the kernel allows it; -1 otherwise). The
// instance is zero-filled on allocation, so the pages of unused channel slots
// never become resident and the resident growth is far below the heap figure.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/encoder_instance.h"
#include "nuboenc.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kAudioSeconds = 30.0;

// Reproducible uniform noise in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed) : state_(seed ? seed : 1u) {}
    double next() {
        state_ = state_ * 1664525u + 1013904223u;
        return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 23) - 1.0;
    }

private:
    uint32_t state_;
};

// One channel of a music-like mix on the 16-bit scale: a melody of harmonic
// notes with decaying envelopes, a bass line, percussive noise bursts on every
// other note, and a low noise floor. Each channel plays the melody shifted by
// a few notes and gets its own noise, so that no two channels are alike.
void musicChannel(std::vector<float> &interleaved, int channel, int channels, int length,
                  double rate) {
    static const double notes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
    Noise noise(17u + 31u * static_cast<uint32_t>(channel));
    const int noteLength = static_cast<int>(rate * 0.25);
    const double gain = 1.0 - 0.08 * channel;
    double phase = 0, bassPhase = 0;
    for (int i = 0; i < length; i++) {
        const int note = (i / noteLength) % 8;
        const int pos = i % noteLength;
        const double f = notes[(note * 5 + channel * 3) % 8];
        phase += 2 * kPi * f / rate;
        bassPhase += 2 * kPi * (f / 4) / rate;
        const double env = std::exp(-pos / (rate * 0.15));
        double v = 0;
        for (int h = 1; h <= 6; h++) v += std::sin(h * phase) / h;
        double s = 6000 * env * v + 3000 * std::sin(bassPhase);
        if (pos < 400 && (note + channel) % 2 == 0)
            s += 5000 * noise.next() * std::exp(-pos / 60.0);
        s += 150 * noise.next();
        interleaved[static_cast<size_t>(i) * channels + channel] = static_cast<float>(gain * s);
    }
}

std::vector<float> musicSignal(int channels, uint32_t sampleRate, double seconds) {
    const int length = static_cast<int>(seconds * sampleRate);
    std::vector<float> interleaved(static_cast<size_t>(length) * channels);
    for (int c = 0; c < channels; c++) musicChannel(interleaved, c, channels, length, sampleRate);
    return interleaved;
}

struct Case {
    uint32_t objectType;
    uint32_t channels;
    uint32_t bitRate; // per channel; 0 = quality factor only
};

uint32_t rateFor(uint32_t channels) {
    return channels == 6 ? 48000 : 44100;
}

// Opens and configures one instance: float input, ADTS output, default
// quality unless a bit rate is given (the bandwidth then follows the rate).
nuboEncHandle openEncoder(const Case &c, uint32_t *samplesPerCall, uint32_t *maxBytes) {
    nuboEncHandle h = nuboEncOpen(rateFor(c.channels), c.channels, samplesPerCall, maxBytes);
    if (h == nullptr) return nullptr;
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = c.objectType;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->outputFormat = NUBOENC_OUTPUT_ADTS;
    if (c.bitRate) {
        cfg->bitRate = c.bitRate;
        cfg->bandWidth = 0;
    }
    if (nuboEncSetConfiguration(h, cfg) != 1) {
        nuboEncClose(h);
        return nullptr;
    }
    return h;
}

// Feeds the whole signal and flushes. Returns the bytes produced, or -1 when
// a call fails. `afterCall` runs after open and after every call.
template <typename AfterCall>
long encodeAll(nuboEncHandle h, const std::vector<float> &signal, uint32_t samplesPerCall,
               std::vector<unsigned char> &out, AfterCall afterCall) {
    long total = 0;
    afterCall();
    for (size_t pos = 0; pos < signal.size(); pos += samplesPerCall) {
        const uint32_t count =
            static_cast<uint32_t>(std::min<size_t>(samplesPerCall, signal.size() - pos));
        const int bytes =
            nuboEncEncode(h, signal.data() + pos, count, out.data(), static_cast<int>(out.size()));
        if (bytes < 0) return -1;
        total += bytes;
        afterCall();
    }
    for (int flush = 0; flush < 4; flush++) {
        const int bytes = nuboEncEncode(h, nullptr, 0, out.data(), static_cast<int>(out.size()));
        if (bytes < 0) return -1;
        total += bytes;
        afterCall();
    }
    return total;
}

const char *objectName(uint32_t objectType) {
    switch (objectType) {
    case NUBOENC_MAIN:
        return "Main";
    case NUBOENC_LOW:
        return "LC";
    case NUBOENC_LTP:
        return "LTP";
    default:
        return "?";
    }
}

std::string caseLabel(const Case &c) {
    std::string label = objectName(c.objectType);
    label += c.channels == 1 ? " mono" : c.channels == 2 ? " stereo" : " 5.1";
    label += " " + std::to_string(rateFor(c.channels)) + " Hz";
    label += c.bitRate ? " " + std::to_string(c.bitRate / 1000) + " kbit/s/ch" : " q100";
    return label;
}

Case caseOf(const benchmark::State &state) {
    return Case{static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)),
                static_cast<uint32_t>(state.range(2))};
}

void BM_Encode(benchmark::State &state) {
    const Case c = caseOf(state);
    const std::vector<float> signal = musicSignal(c.channels, rateFor(c.channels), kAudioSeconds);
    state.SetLabel(caseLabel(c));
    long bytes = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t samplesPerCall = 0, maxBytes = 0;
        nuboEncHandle h = openEncoder(c, &samplesPerCall, &maxBytes);
        if (h == nullptr) {
            state.SkipWithError("open or configuration failed");
            break;
        }
        std::vector<unsigned char> out(maxBytes);
        bytes = encodeAll(h, signal, samplesPerCall, out, [] {});
        nuboEncClose(h);
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (bytes < 0) {
            state.SkipWithError("nuboEncEncode failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Audio seconds coded per wall second.
    if (wallSeconds > 0)
        state.counters["x realtime"] =
            kAudioSeconds * static_cast<double>(state.iterations()) / wallSeconds;
    state.counters["kbit/s"] = static_cast<double>(bytes) * 8.0 / kAudioSeconds / 1000.0;
}

// Every object type for mono, stereo and 5.1, then LC stereo at 64 kbit/s
// per channel.
void encodeCases(benchmark::internal::Benchmark *b) {
    for (int objectType : {NUBOENC_MAIN, NUBOENC_LOW, NUBOENC_LTP})
        for (int channels : {1, 2, 6}) b->Args({objectType, channels, 0});
    b->Args({NUBOENC_LOW, 2, 64000});
}

BENCHMARK(BM_Encode)
    ->ArgNames({"object", "channels", "bitrate"})
    ->Apply(encodeCases)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Heap in use (small blocks in the arenas plus mmapped blocks).
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks) + static_cast<double>(info.hblkhd);
}

// A "Vm...:" line of /proc/self/status in bytes, or -1.
double procStatus(const char *field) {
    FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    double value = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            value = 1024.0 * std::strtod(line + n + 1, nullptr); // reported in kB
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Resets VmHWM to the current VmRSS; false where the kernel refuses.
bool resetPeakRss() {
    FILE *f = std::fopen("/proc/self/clear_refs", "w");
    if (f == nullptr) return false;
    const bool ok = std::fputs("5", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

void BM_PeakMemory(benchmark::State &state) {
    const Case c = caseOf(state);
    const std::vector<float> signal = musicSignal(c.channels, rateFor(c.channels), kAudioSeconds);
    state.SetLabel(caseLabel(c));
    double peakHeap = 0, rssGrowth = 0, hwmGrowth = -1;
    for (auto _ : state) {
        std::vector<unsigned char> out(c.channels * kMaxBytesPerChannel);
        malloc_trim(0);
        const bool hwmReset = resetPeakRss();
        const double heapBefore = heapInUse();
        const double rssBefore = procStatus("VmRSS");
        const double hwmBefore = procStatus("VmHWM");
        double heapPeak = heapBefore;

        uint32_t samplesPerCall = 0, maxBytes = 0;
        nuboEncHandle h = openEncoder(c, &samplesPerCall, &maxBytes);
        if (h == nullptr || maxBytes > out.size()) {
            if (h) nuboEncClose(h);
            state.SkipWithError("open or configuration failed");
            break;
        }
        const long bytes = encodeAll(h, signal, samplesPerCall, out,
                                     [&] { heapPeak = std::max(heapPeak, heapInUse()); });
        const double rssAfter = procStatus("VmRSS");
        const double hwmAfter = procStatus("VmHWM");
        nuboEncClose(h);
        if (bytes < 0) {
            state.SkipWithError("nuboEncEncode failed");
            break;
        }
        peakHeap = heapPeak - heapBefore;
        rssGrowth = rssAfter - rssBefore;
        if (hwmReset && hwmBefore >= 0 && hwmAfter >= 0) hwmGrowth = hwmAfter - hwmBefore;
    }
    const auto inBytes = [](double bytes) {
        return benchmark::Counter(bytes, benchmark::Counter::kDefaults,
                                  benchmark::Counter::kIs1024);
    };
    state.counters["sizeof(EncoderInstance)"] =
        inBytes(static_cast<double>(sizeof(EncoderInstance)));
    state.counters["heap peak"] = inBytes(peakHeap);
    state.counters["VmRSS growth"] = inBytes(rssGrowth);
    state.counters["VmHWM growth"] = inBytes(hwmGrowth);
}

BENCHMARK(BM_PeakMemory)
    ->ArgNames({"object", "channels", "bitrate"})
    ->Args({NUBOENC_MAIN, 2, 0})
    ->Args({NUBOENC_LOW, 2, 0})
    ->Args({NUBOENC_LTP, 2, 0})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
