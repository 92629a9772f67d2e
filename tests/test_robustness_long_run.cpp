// Long run: an hour (by default) of stereo music through one encoder
// instance. Memory must stay flat from the first frames to the last, every
// frame must decode without error, and the segmental SNR over the last minute
// must match that of the first minute.
//
// The test is disabled in the normal run; scripts/long_run.sh [minutes]
// builds and runs it (NUBOENC_LONG_RUN_MINUTES sets the length, fractions
// allowed).
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "nuboenc.h"
#include "support/signals.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 1024;
constexpr int kChannels = 2;
constexpr double kRate = 44100;

// The music-like mix of testsig::music (a melody of harmonic notes, a bass
// line, percussive noise), made sample by sample so that an hour needs no
// hour-long buffer. Phases are kept in [0, 2 pi), so the last minute is
// computed as precisely as the first; an extra tone tells the channels apart.
class MusicStream {
public:
    MusicStream(double rate, uint32_t seed, double toneHz)
        : rate_(rate), noise_(seed), noteLength_(static_cast<int64_t>(rate * 0.25)),
          toneStep_(2 * kPi * toneHz / rate) {}

    double next() {
        static const double notes[] = {261.63, 293.66, 329.63, 349.23,
                                       392.00, 440.00, 493.88, 523.25};
        const int note = static_cast<int>((i_ / noteLength_) % 8);
        const int64_t pos = i_ % noteLength_;
        const double f = notes[(note * 5) % 8];
        phase_ = wrap(phase_ + 2 * kPi * f / rate_);
        bassPhase_ = wrap(bassPhase_ + 2 * kPi * (f / 4) / rate_);
        tonePhase_ = wrap(tonePhase_ + toneStep_);
        const double env = std::exp(-static_cast<double>(pos) / (rate_ * 0.15));
        double v = 0;
        for (int h = 1; h <= 6; h++) v += std::sin(h * phase_) / h;
        double out = 6000 * env * v + 3000 * std::sin(bassPhase_);
        if (pos < 400 && note % 2 == 0) out += 5000 * noise_.next() * std::exp(-pos / 60.0);
        out += 150 * noise_.next();
        out += 1500 * std::sin(tonePhase_);
        i_++;
        return out;
    }

private:
    static double wrap(double p) { return p >= 2 * kPi ? p - 2 * kPi : p; }

    double rate_;
    testsig::Noise noise_;
    int64_t noteLength_;
    double toneStep_;
    int64_t i_ = 0;
    double phase_ = 0, bassPhase_ = 0, tonePhase_ = 0;
};

struct Memory {
    long rssKb = 0;
    long hwmKb = 0;
    size_t heapBytes = 0; // bytes in use on the main heap
};

Memory readMemory() {
    Memory m;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) m.rssKb = std::atol(line.c_str() + 6);
        if (line.rfind("VmHWM:", 0) == 0) m.hwmKb = std::atol(line.c_str() + 6);
    }
    m.heapBytes = mallinfo2().uordblks;
    return m;
}

int decoderErrors = 0;
std::string firstDecoderError;

void countDecoderErrors(void *, int level, const char *format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (decoderErrors++ == 0) firstDecoderError = text;
}

// FFmpeg's AAC decoder fed one ADTS frame at a time; every decoded frame goes
// to the sink as the decoder's planar floats (full scale 1.0).
class StreamingDecoder {
public:
    using Sink = std::function<void(const float *const *planes, int channels, int samples)>;

    explicit StreamingDecoder(Sink sink) : sink_(std::move(sink)) {
        av_log_set_callback(countDecoderErrors);
        const AVCodec *codec = avcodec_find_decoder_by_name("aac");
        ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!ctx_ || !packet_ || !frame_ || avcodec_open2(ctx_, codec, nullptr) < 0) {
            noteError("decoder unavailable");
            return;
        }
        open_ = true;
    }
    ~StreamingDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&ctx_);
        av_log_set_callback(av_log_default_callback);
    }

    void feed(const unsigned char *data, int size) {
        if (!open_) return;
        if (av_new_packet(packet_, size) < 0) {
            noteError("packet allocation failed");
            return;
        }
        std::memcpy(packet_->data, data, size);
        if (avcodec_send_packet(ctx_, packet_) < 0) noteError("send_packet failed");
        av_packet_unref(packet_);
        drain();
    }

    void finish() {
        if (!open_) return;
        avcodec_send_packet(ctx_, nullptr);
        drain();
    }

    int frames() const { return frames_; }

private:
    static void noteError(const char *what) {
        if (decoderErrors++ == 0) firstDecoderError = what;
    }

    void drain() {
        for (;;) {
            const int r = avcodec_receive_frame(ctx_, frame_);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) {
                noteError("receive_frame failed");
                return;
            }
            frames_++;
            const int channels = frame_->ch_layout.nb_channels;
            if (frame_->format != AV_SAMPLE_FMT_FLTP || channels > kChannels) {
                noteError("unexpected decoder output");
            } else {
                const float *planes[kChannels] = {nullptr, nullptr};
                for (int c = 0; c < channels; c++)
                    planes[c] = reinterpret_cast<const float *>(frame_->extended_data[c]);
                sink_(planes, channels, frame_->nb_samples);
            }
            av_frame_unref(frame_);
        }
    }

    Sink sink_;
    AVCodecContext *ctx_ = nullptr;
    AVPacket *packet_ = nullptr;
    AVFrame *frame_ = nullptr;
    bool open_ = false;
    int frames_ = 0;
};

// Mean over 1024-sample segments of each segment's SNR in dB, each limited
// to [-10, 60] dB as is usual for segmental SNR.
struct SegmentalSnr {
    double sum = 0;
    int64_t segments = 0;
    void add(double signal, double noise) {
        double db = noise > 0 ? 10 * std::log10(signal / noise) : 60;
        db = std::clamp(db, -10.0, 60.0);
        sum += db;
        segments++;
    }
    double mean() const { return segments ? sum / static_cast<double>(segments) : 0; }
};

double minutesFromEnvironment() {
    const char *text = std::getenv("NUBOENC_LONG_RUN_MINUTES");
    const double minutes = text ? std::atof(text) : 60.0;
    return minutes > 0 ? minutes : 60.0;
}

// NUBOENC_LONG_RUN_OBJECT_TYPE: 1 Main, 2 Low Complexity (default), 4 LTP.
uint32_t objectTypeFromEnvironment() {
    const char *text = std::getenv("NUBOENC_LONG_RUN_OBJECT_TYPE");
    const int type = text ? std::atoi(text) : NUBOENC_LOW;
    return type == NUBOENC_MAIN || type == NUBOENC_LTP ? static_cast<uint32_t>(type) : NUBOENC_LOW;
}

TEST(RobustnessLongRun, DISABLED_StereoMusicKeepsMemoryAndQuality) {
    const double minutes = minutesFromEnvironment();
    const int64_t totalSamples = static_cast<int64_t>(minutes * 60 * kRate);
    const int64_t blocks = (totalSamples + kBlock - 1) / kBlock;
    // The SNR windows: the first and the last minute of the input (or less
    // for a run shorter than two minutes).
    const int64_t window = std::min<int64_t>(static_cast<int64_t>(60 * kRate), totalSamples / 2);

    uint32_t samplesPerCall = 0, maxBytes = 0;
    nuboEncHandle h =
        nuboEncOpen(static_cast<uint32_t>(kRate), kChannels, &samplesPerCall, &maxBytes);
    ASSERT_NE(h, nullptr);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    const uint32_t objectType = objectTypeFromEnvironment();
    cfg->objectType = objectType;
    cfg->outputFormat = NUBOENC_OUTPUT_ADTS;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->useTns = 1;
    cfg->allowMidSide = 1;
    cfg->bitRate = 64000; // per channel: the rate steering runs all hour
    cfg->bandWidth = 0;
    ASSERT_EQ(nuboEncSetConfiguration(h, cfg), 1);

    // Decoded sample p of a channel belongs to input sample p - 1024: the
    // reference generators run in step with the decoder's output.
    MusicStream left(kRate, 3, 660), right(kRate, 4, 905);
    MusicStream refLeft(kRate, 3, 660), refRight(kRate, 4, 905);
    MusicStream *refs[kChannels] = {&refLeft, &refRight};
    int64_t decodedSamples = 0;
    double segSignal[kChannels] = {0, 0}, segNoise[kChannels] = {0, 0};
    SegmentalSnr firstSnr[kChannels], lastSnr[kChannels];
    auto sink = [&](const float *const *planes, int channels, int samples) {
        for (int i = 0; i < samples; i++, decodedSamples++) {
            const int64_t ref = decodedSamples - kBlock;
            if (ref < 0 || ref >= totalSamples) continue;
            for (int c = 0; c < kChannels; c++) {
                const double x = refs[c]->next();
                const double y = c < channels ? planes[c][i] * 32768.0 : 0.0;
                segSignal[c] += x * x;
                segNoise[c] += (x - y) * (x - y);
            }
            if ((ref + 1) % kBlock != 0) continue; // partial last segments are left out
            const int64_t start = ref + 1 - kBlock;
            for (int c = 0; c < kChannels; c++) {
                if (start + kBlock <= window) firstSnr[c].add(segSignal[c], segNoise[c]);
                if (start >= totalSamples - window) lastSnr[c].add(segSignal[c], segNoise[c]);
                segSignal[c] = segNoise[c] = 0;
            }
        }
    };
    StreamingDecoder decoder(sink);

    std::vector<float> pcm(samplesPerCall);
    std::vector<unsigned char> out(maxBytes);
    int64_t frames = 0, bytesTotal = 0, calls = 0;
    int largestFrame = 0;
    std::string contract;
    auto take = [&](int bytes, bool due) {
        calls++;
        if (contract.empty()) {
            if (bytes < 0)
                contract = "error result at call " + std::to_string(calls);
            else if (bytes > static_cast<int>(maxBytes))
                contract = "oversized frame at call " + std::to_string(calls);
            else if (due != (bytes > 0))
                contract = "frame timing at call " + std::to_string(calls);
        }
        if (bytes <= 0) return;
        frames++;
        bytesTotal += bytes;
        largestFrame = std::max(largestFrame, bytes);
        decoder.feed(out.data(), bytes);
    };

    const auto started = std::chrono::steady_clock::now();
    const int64_t earlyBlock = std::min<int64_t>(blocks, 430); // about ten seconds in
    const int64_t blocksPerMinute = static_cast<int64_t>(60 * kRate / kBlock);
    Memory early;
    int64_t produced = 0;
    for (int64_t b = 0; b < blocks; b++) {
        const int64_t count = std::min<int64_t>(kBlock, totalSamples - produced);
        for (int64_t i = 0; i < count; i++) {
            pcm[2 * i] = static_cast<float>(left.next());
            pcm[2 * i + 1] = static_cast<float>(right.next());
        }
        produced += count;
        const int bytes = nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(count * kChannels),
                                        out.data(), static_cast<int>(out.size()));
        take(bytes, b >= 3);
        if (b + 1 == earlyBlock) early = readMemory();
        if ((b + 1) % blocksPerMinute == 0) {
            const Memory m = readMemory();
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            std::printf(
                "minute %lld: VmRSS %ld kB, VmHWM %ld kB, heap %zu B, %.1f kbit/s, "
                "%.0f s elapsed\n",
                static_cast<long long>((b + 1) / blocksPerMinute), m.rssKb, m.hwmKb, m.heapBytes,
                bytesTotal * 8.0 * kRate / kBlock / std::max<int64_t>(frames, 1) / 1000, seconds);
            std::fflush(stdout);
        }
    }
    for (int flush = 1; flush <= 6; flush++) {
        const int bytes = nuboEncEncode(h, nullptr, 0, out.data(), static_cast<int>(out.size()));
        take(bytes, blocks + flush > 3 && flush <= 4);
    }
    decoder.finish();
    const Memory end = readMemory();
    nuboEncClose(h);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("object type %u: ", objectType);
    std::printf("%.2f minutes of stereo in %.0f s (%.1fx real time), %lld frames, largest %d "
                "bytes, mean %.1f kbit/s\n",
                minutes, seconds, minutes * 60 / seconds, static_cast<long long>(frames),
                largestFrame,
                bytesTotal * 8.0 * kRate / kBlock / std::max<int64_t>(frames, 1) / 1000);
    std::printf("memory after %lld frames: VmRSS %ld kB, VmHWM %ld kB, heap %zu B\n",
                static_cast<long long>(earlyBlock - 3), early.rssKb, early.hwmKb, early.heapBytes);
    std::printf("memory at the end:         VmRSS %ld kB, VmHWM %ld kB, heap %zu B\n", end.rssKb,
                end.hwmKb, end.heapBytes);
    for (int c = 0; c < kChannels; c++)
        std::printf("channel %d segmental SNR: first minute %.2f dB (%lld segments), last minute "
                    "%.2f dB (%lld segments)\n",
                    c, firstSnr[c].mean(), static_cast<long long>(firstSnr[c].segments),
                    lastSnr[c].mean(), static_cast<long long>(lastSnr[c].segments));

    EXPECT_EQ(contract, "");
    EXPECT_EQ(frames, blocks + 1);
    EXPECT_EQ(decoderErrors, 0) << firstDecoderError;
    EXPECT_EQ(decoder.frames(), frames);
    // Flat memory: nothing accumulates per frame. Over the hour, a leak of
    // 16 bytes per frame would already pass these bounds.
    EXPECT_LE(end.heapBytes, early.heapBytes + 256 * 1024);
    EXPECT_LE(end.hwmKb, early.hwmKb + 2048);
    for (int c = 0; c < kChannels; c++) {
        ASSERT_GT(firstSnr[c].segments, 0);
        ASSERT_GT(lastSnr[c].segments, 0);
        EXPECT_GT(firstSnr[c].mean(), 8.0) << "channel " << c;
        EXPECT_NEAR(lastSnr[c].mean(), firstSnr[c].mean(), 1.0) << "channel " << c;
    }
}

} // namespace
