/*
 * Decodes a stream through libavcodec one frame at a time, gathers samples, counters and the first
 * error text in one Decoded, and measures how far decoded samples lie from a reference. decode()
 * sends a packet, drains the frames that are ready through collect(), and flushes the decoder
 * after the last packet. FFmpeg's log callback is shared by the whole process, so decode() holds a
 * mutex while logTarget points at its result; errors that FFmpeg only logs are then counted beside
 * failed calls.
 */
#include "support/aac_decoder.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/samplefmt.h>
}

namespace refdec {

namespace {

std::mutex logMutex;
// Points at the local result of the running decode() and is null otherwise; logMutex guards it
// between calls of decode().
Decoded *logTarget = nullptr;

void logCallback(void *avcl, int level, const char *format, va_list args) {
    // Lower levels are more severe, so this lets errors, fatal errors and panics through and drops
    // warnings.
    if (level > AV_LOG_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    (void)avcl;
    if (logTarget) {
        logTarget->errors++;
        if (logTarget->firstError.empty()) logTarget->firstError = text;
    }
}

void noteError(Decoded &out, const std::string &what) {
    out.errors++;
    if (out.firstError.empty()) out.firstError = what;
}

void collect(AVFrame *frame, Decoded &out) {
    const int channels = frame->ch_layout.nb_channels;
    // The first frame fixes the channel count and speakers; a later frame with another count adds
    // an error and no samples.
    if (out.pcm.empty()) {
        out.channels = channels;
        out.pcm.resize(channels);
        for (int c = 0; c < channels; c++)
            out.speakers.push_back(av_channel_layout_channel_from_index(&frame->ch_layout, c));
    }
    if (channels != out.channels) {
        noteError(out, "channel count changed");
        return;
    }
    out.sampleRate = frame->sample_rate;
    out.frameSamples.push_back(frame->nb_samples);
    for (int c = 0; c < channels; c++) {
        for (int i = 0; i < frame->nb_samples; i++) {
            double v = 0;
            switch (frame->format) {
            case AV_SAMPLE_FMT_FLTP:
                v = reinterpret_cast<float *>(frame->extended_data[c])[i];
                break;
            case AV_SAMPLE_FMT_S16P:
                v = reinterpret_cast<int16_t *>(frame->extended_data[c])[i] / 32768.0;
                break;
            case AV_SAMPLE_FMT_S32P:
                v = reinterpret_cast<int32_t *>(frame->extended_data[c])[i] / 2147483648.0;
                break;
            default:
                noteError(out, "unexpected sample format");
                return;
            }
            // All formats are first brought to full scale 1.0, then to the 16-bit scale: an S16P
            // sample of 16384 becomes 0.5, then 16384.0.
            out.pcm[c].push_back(static_cast<float>(v * 32768.0));
        }
    }
}

} // namespace

Decoded decode(const std::vector<std::vector<uint8_t>> &frames, const std::vector<uint8_t> &config,
               int sampleRate, int channels, const char *decoderName) {
    Decoded out;
    std::lock_guard<std::mutex> lock(logMutex);
    logTarget = &out;
    av_log_set_callback(logCallback);

    const AVCodec *codec = avcodec_find_decoder_by_name(decoderName);
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    if (!ctx || !packet || !frame) {
        noteError(out, "decoder unavailable");
    } else {
        ctx->sample_rate = sampleRate;
        av_channel_layout_default(&ctx->ch_layout, channels);
        if (!config.empty()) {
            // The context owns extradata and frees it with av_free, so it must come from FFmpeg's
            // allocator. The zeroed padding is required because bit readers may read past the end.
            ctx->extradata =
                static_cast<uint8_t *>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            std::memcpy(ctx->extradata, config.data(), config.size());
            ctx->extradata_size = static_cast<int>(config.size());
        }
        if (avcodec_open2(ctx, codec, nullptr) < 0) {
            noteError(out, "avcodec_open2 failed");
        } else {
            auto drain = [&]() {
                for (;;) {
                    const int r = avcodec_receive_frame(ctx, frame);
                    // EAGAIN asks for another packet and EOF ends the flush; neither is an error.
                    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) break;
                    if (r < 0) {
                        noteError(out, "receive_frame failed");
                        break;
                    }
                    out.frames++;
                    collect(frame, out);
                    av_frame_unref(frame);
                }
            };
            for (const auto &f : frames) {
                if (av_new_packet(packet, static_cast<int>(f.size())) < 0) {
                    noteError(out, "packet allocation failed");
                    break;
                }
                std::memcpy(packet->data, f.data(), f.size());
                out.packets++;
                const int r = avcodec_send_packet(ctx, packet);
                av_packet_unref(packet);
                if (r < 0)
                    noteError(out, "send_packet failed on packet " + std::to_string(out.packets));
                drain();
            }
            // A null packet starts the flush, after which the decoder gives out the frames it
            // still holds.
            avcodec_send_packet(ctx, nullptr);
            drain();
            out.profile = ctx->profile;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    av_log_set_callback(av_log_default_callback);
    logTarget = nullptr;
    return out;
}

double snr(const std::vector<double> &reference, const std::vector<float> &decoded, int delay,
           size_t first, size_t last) {
    double signal = 0, noise = 0;
    for (size_t i = first; i < last && i < reference.size(); i++) {
        // A negative delay works through unsigned wraparound: with delay -2, i = 5 gives j = 3,
        // while i = 1 gives a huge j that counts as a missing sample, read as 0.
        const size_t j = i + static_cast<size_t>(delay);
        const double d = j < decoded.size() ? decoded[j] : 0.0;
        signal += reference[i] * reference[i];
        noise += (reference[i] - d) * (reference[i] - d);
    }
    // An exact match, or an empty range, would divide by zero and gets a fixed high value instead.
    if (noise == 0) return 200.0;
    // With a silent reference there is no ratio, so the result is the negated noise energy in dB:
    // noise 100 gives -20.
    if (signal == 0) return -10.0 * std::log10(noise + 1e-30);
    return 10.0 * std::log10(signal / noise);
}

} // namespace refdec
