/*
 * Makes test signals, writes them as audio files with libsndfile, and reads encoded files back
 * through FFmpeg into a Media that holds what the container states, the raw packets and the
 * decoded samples. dominantFrequency() and bestLag() then measure the pitch and alignment of such
 * samples. Signals are kept as one vector per channel and interleaved only for writing. Failures
 * in probe() are reported in the fields of Media, while writeFixture() reports them as test
 * failures.
 */
#include "support/cli_media.h"

#include <dirent.h>
#include <ftw.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace clitest {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

std::vector<std::vector<double>> tones(const std::vector<double> &frequencies, int length,
                                       double rate, double amplitude) {
    std::vector<std::vector<double>> channels;
    for (double f : frequencies) {
        std::vector<double> x(static_cast<size_t>(length));
        for (int i = 0; i < length; i++)
            x[static_cast<size_t>(i)] = amplitude * std::sin(2 * kPi * f * i / rate);
        channels.push_back(std::move(x));
    }
    return channels;
}

std::vector<double> sweep(int length, double rate, double f0, double f1, double amplitude) {
    std::vector<double> x(static_cast<size_t>(length));
    const double duration = length / rate;
    for (int i = 0; i < length; i++) {
        const double t = i / rate;
        // The phase is the integral of the rising frequency, hence the division by 2. From 100 to
        // 300 Hz over 2 s it ends at 200 + 200 = 400 cycles, the mean of 200 Hz times 2 s.
        const double phase = 2 * kPi * (f0 * t + (f1 - f0) * t * t / (2 * duration));
        x[static_cast<size_t>(i)] = amplitude * std::sin(phase);
    }
    return x;
}

// A failed ASSERT returns from this function only, so the caller runs on unless it checks for the
// failure itself. Every channel must be at least as long as the first, whose size sets the length.
void writeFixture(const std::string &path, const FixtureDescription &fixture,
                  const std::vector<std::vector<double>> &channels) {
    SF_INFO info{};
    info.samplerate = fixture.rate;
    info.channels = static_cast<int>(channels.size());
    info.format = fixture.format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // Strings and channel map are set before the first sample is written, so that they can go into
    // the file's header.
    for (const auto &s : fixture.strings) sf_set_string(file, s.first, s.second.c_str());
    if (!fixture.channelMap.empty()) {
        // sf_command takes a non-const pointer, hence the copy. libsndfile accepts the map only if
        // it has one entry per channel.
        std::vector<int> map = fixture.channelMap;
        ASSERT_EQ(sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
    }
    const size_t n = channels.empty() ? 0 : channels[0].size();
    std::vector<double> interleaved(n * channels.size());
    for (size_t i = 0; i < n; i++)
        for (size_t c = 0; c < channels.size(); c++)
            interleaved[i * channels.size() + c] = channels[c][i];
    EXPECT_EQ(sf_writef_double(file, interleaved.data(), static_cast<sf_count_t>(n)),
              static_cast<sf_count_t>(n));
    sf_close(file);
}

namespace {

// The samples of a decoded frame within its packet's duration.
int presentedSamples(const AVFrame &frame, AVRational timeBase) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    const int64_t duration = frame.duration;
#else
    const int64_t duration = frame.pkt_duration;
#endif
    // Without a known duration the whole frame counts as presented.
    if (duration <= 0) return frame.nb_samples;
    // A duration of 10 in a time base of 1/1000 at 48000 Hz gives 480 samples. The minimum below
    // keeps a longer duration from reaching past the frame's data.
    const int64_t samples = av_rescale_q(duration, timeBase, AVRational{1, frame.sample_rate});
    return static_cast<int>(std::min<int64_t>(samples, frame.nb_samples));
}

} // namespace

Media probe(const std::string &path) {
    Media m;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        m.error = "cannot open";
        return m;
    }
    m.opened = true;
    avformat_find_stream_info(fmt, nullptr);
    m.formatName = fmt->iformat->name;
    const AVDictionaryEntry *e = nullptr;
    // Handing the previous entry back makes the search go on after it, until null ends the loop.
    while ((e = av_dict_get(fmt->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        m.tags[e->key] = e->value;
    int audio = -1;
    for (unsigned i = 0; i < fmt->nb_streams; i++) {
        // Cover art is a stream of its own, so the loop goes on after the audio stream is found.
        if (fmt->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) m.hasCover = true;
        if (audio < 0 && fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = static_cast<int>(i);
    }
    if (audio < 0) {
        m.error = "no audio stream";
        avformat_close_input(&fmt);
        return m;
    }
    AVStream *st = fmt->streams[audio];
    m.codecName = avcodec_get_name(st->codecpar->codec_id);
    m.profile = st->codecpar->profile;
    m.sampleRate = st->codecpar->sample_rate;
    // Rescaled from the stream's time base to samples; when the container states no duration the
    // field stays at -1.
    if (st->duration != AV_NOPTS_VALUE && st->codecpar->sample_rate > 0)
        m.streamDuration =
            av_rescale_q(st->duration, st->time_base, AVRational{1, st->codecpar->sample_rate});

    // LOAS streams go to the decoder's LATM front end, which hands the
    // access units to the same AAC decoder.
    const AVCodec *codec = avcodec_find_decoder_by_name(
        st->codecpar->codec_id == AV_CODEC_ID_AAC_LATM ? "aac_latm" : "aac");
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    ctx->pkt_timebase = st->time_base;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        m.error = "cannot open the decoder";
        avcodec_free_context(&ctx);
        avformat_close_input(&fmt);
        return m;
    }
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            if (m.pcm.empty()) {
                m.pcm.resize(static_cast<size_t>(channels));
                m.channels = channels;
                // The mask in the union is valid only for native-order layouts; for others
                // channelMask stays 0.
                if (frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
                    m.channelMask = frame->ch_layout.u.mask;
                char name[128] = {0};
                av_channel_layout_describe(&frame->ch_layout, name, sizeof name);
                m.layoutName = name;
            }
            // The copy below reads planar floats into a fixed number of channels, so any other
            // frame is counted as an error and skipped.
            if (frame->format != AV_SAMPLE_FMT_FLTP || channels != m.channels) {
                m.decodeErrors++;
                continue;
            }
            const int kept = presentedSamples(*frame, st->time_base);
            m.presented.resize(static_cast<size_t>(channels));
            for (int c = 0; c < channels; c++) {
                const float *data = reinterpret_cast<const float *>(frame->extended_data[c]);
                m.pcm[static_cast<size_t>(c)].insert(m.pcm[static_cast<size_t>(c)].end(), data,
                                                     data + frame->nb_samples);
                m.presented[static_cast<size_t>(c)].insert(
                    m.presented[static_cast<size_t>(c)].end(), data, data + kept);
            }
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == audio) {
            // The bytes are copied because av_packet_unref releases them, and before decoding, so
            // packets the decoder rejects are kept too.
            m.packets.emplace_back(packet->data, packet->data + packet->size);
            if (avcodec_send_packet(ctx, packet) < 0) m.decodeErrors++;
            drain();
        }
        av_packet_unref(packet);
    }
    // Flushes the decoder so that the last drain() gets the frames it held back.
    avcodec_send_packet(ctx, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return m;
}

// Returns -1 if the range runs past the end of x. The Hann window lowers the leakage of strong
// tones into distant frequencies.
double dominantFrequency(const std::vector<float> &x, double rate, size_t first, size_t length,
                         double fmin, double fmax) {
    if (first + length > x.size()) return -1.0;
    std::vector<double> w(length);
    for (size_t i = 0; i < length; i++)
        w[i] =
            x[first + i] *
            (0.5 - 0.5 * std::cos(2 * kPi * static_cast<double>(i) / static_cast<double>(length)));
    // Squared magnitude of the windowed block's spectrum at f, which need not fall on a transform
    // bin.
    auto power = [&](double f) {
        // Goertzel recursion at an arbitrary frequency.
        const double k = 2 * std::cos(2 * kPi * f / rate);
        double s1 = 0, s2 = 0;
        for (double v : w) {
            const double s = v + k * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        return s1 * s1 + s2 * s2 - k * s1 * s2;
    };
    // A search in 5 Hz steps finds the peak and one in 0.5 Hz steps refines it: from fmin 20, a
    // 1002 Hz tone gives 1000, then 1002. The coarse step relies on the peak being wider than
    // itself; the Hann main lobe spans 4 * rate / length, about 43 Hz for 4096 samples at 44100
    // Hz.
    double best = fmin, bestPower = -1;
    for (double f = fmin; f <= fmax; f += 5.0) {
        const double p = power(f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    // Kept apart because best changes inside the loop that it bounds.
    const double centre = best;
    for (double f = centre - 5.0; f <= centre + 5.0; f += 0.5) {
        const double p = power(f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

int bestLag(const std::vector<double> &reference, size_t first, size_t length,
            const std::vector<float> &decoded, int minLag, int maxLag, double *correlation) {
    int best = minLag;
    // Below any possible correlation, so the first lag is always taken; on a tie the smaller lag
    // stays.
    double bestValue = -2;
    for (int lag = minLag; lag <= maxLag; lag++) {
        double xy = 0, xx = 0, yy = 0;
        for (size_t i = first; i < first + length && i < reference.size(); i++) {
            const long j = static_cast<long>(i) + lag;
            // Pairs outside decoded are left out of all three sums, so the value is normalised
            // over the overlap alone.
            if (j < 0 || static_cast<size_t>(j) >= decoded.size()) continue;
            const double y = decoded[static_cast<size_t>(j)];
            xy += reference[i] * y;
            xx += reference[i] * reference[i];
            yy += y * y;
        }
        // Normalising makes the match independent of gain: a copy at half level still gives 1.
        // Silence on either side gives 0 instead of a division by zero.
        const double value = xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    if (correlation) *correlation = bestValue;
    return best;
}

// Names come in the order readdir gives them, which is not sorted. A directory that cannot be
// opened gives an empty list.
std::vector<std::string> listDirectory(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *entry = readdir(d)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
}

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array. If it fails,
    // path_ stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/nuboenc-cli-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    if (made) path_ = made;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits contents before their directory, since remove() deletes only empty
    // directories. FTW_PHYS does not follow symbolic links, so a link is removed and its target
    // stays.
    nftw(
        path_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

} // namespace clitest
