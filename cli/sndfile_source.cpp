#include "sndfile_source.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace cli {

using host::Speaker;

namespace {

// Several libsndfile codes name one position, so mono, center and front center all become
// FrontCenter. A code without a counterpart becomes Unknown rather than being dropped, which keeps
// one layout entry per channel.
Speaker speakerOf(int sfChannel) {
    switch (sfChannel) {
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
        return Speaker::FrontCenter;
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
        return Speaker::FrontLeft;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
        return Speaker::FrontRight;
    case SF_CHANNEL_MAP_REAR_CENTER:
        return Speaker::BackCenter;
    case SF_CHANNEL_MAP_REAR_LEFT:
        return Speaker::BackLeft;
    case SF_CHANNEL_MAP_REAR_RIGHT:
        return Speaker::BackRight;
    case SF_CHANNEL_MAP_LFE:
        return Speaker::Lfe;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
        return Speaker::FrontLeftOfCenter;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
        return Speaker::FrontRightOfCenter;
    case SF_CHANNEL_MAP_SIDE_LEFT:
        return Speaker::SideLeft;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
        return Speaker::SideRight;
    case SF_CHANNEL_MAP_TOP_CENTER:
        return Speaker::TopCenter;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
        return Speaker::TopFrontLeft;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
        return Speaker::TopFrontRight;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
        return Speaker::TopFrontCenter;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
        return Speaker::TopBackLeft;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
        return Speaker::TopBackRight;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
        return Speaker::TopBackCenter;
    default:
        return Speaker::Unknown;
    }
}

// Looks at the subtype alone, since one container can hold either kind of coding. The answer
// decides both the sample kind and whether seeking is offered.
bool isLossy(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III:
        return true;
    default:
        return false;
    }
}

// Lossy formats decode to floating point.
bool isFloatSubtype(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE || isLossy(format);
}

// Asks libsndfile for the container and the subtype separately and joins the two names with a
// comma. These queries concern the library and not an open file, hence the null handle. A name
// that cannot be found is left out, so the text may be empty.
std::string formatName(int format) {
    SF_FORMAT_INFO major{}, sub{};
    major.format = format & SF_FORMAT_TYPEMASK;
    sub.format = format & SF_FORMAT_SUBMASK;
    std::string text;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name)
        text = major.name;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name)
        text += (text.empty() ? "" : ", ") + std::string(sub.name);
    return text;
}

// Bytes of one sample frame of an uncompressed subtype, 0 for others.
int bytesPerFrame(int format, int channels) {
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return channels;
    case SF_FORMAT_PCM_16:
        return 2 * channels;
    case SF_FORMAT_PCM_24:
        return 3 * channels;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
        return 4 * channels;
    case SF_FORMAT_DOUBLE:
        return 8 * channels;
    default:
        return 0;
    }
}

// libsndfile shortens an audio chunk whose stated size runs past the end of
// the file, and notes it in its log as "data : STATED (should be THERE)"
// (WAV, RF64, W64, CAF) or "SSND : ..." (AIFF).
// Returns the bytes stated, or -1 when the header told the truth.
int64_t statedAudioBytes(SNDFILE *file, int64_t *there) {
    // One byte less than the buffer is offered to the library, so the text stays terminated even
    // when the log is longer than that.
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    const char *line = log.data();
    while (*line) {
        while (*line == ' ') ++line;
        long long stated = 0, actual = 0;
        // Both numbers must be present and the stated one larger: "data : 1000 (should be 600)"
        // returns 1000 and sets there to 600, while a plain "data : 1000" is passed over.
        if ((std::strncmp(line, "data : ", 7) == 0 || std::strncmp(line, "SSND : ", 7) == 0) &&
            std::sscanf(line + 7, "%lld (should be %lld)", &stated, &actual) == 2 &&
            stated > actual && actual >= 0) {
            *there = actual;
            return stated;
        }
        const char *next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return -1;
}

// Writers that cannot seek back (FFmpeg and sox writing to a pipe) put a
// placeholder where the header's length goes: 0xFFFFFFFF (FFmpeg), 0x7FFFF000
// (sox), or zero in an RF64 header's ds64 chunk. On an input that cannot
// seek either, such a length is unknown, not a promise: the audio is read to
// its end. A true length of 2 GiB or more on a pipe is taken as unknown too,
// which costs only the progress line's total.
bool placeholderLength(SNDFILE *file) {
    constexpr long long kSmallestPlaceholder = 0x7FFF0000LL;
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    for (const char *line = log.data(); *line;) {
        while (*line == ' ') ++line;
        long long stated = -1;
        if (std::strncmp(line, "data : ", 7) == 0 || std::strncmp(line, "SSND : ", 7) == 0) {
            // Decimal, or hexadecimal for the RF64 marker.
            stated = std::strtoll(line + 7, nullptr, 0);
            if (stated == 0 || stated >= kSmallestPlaceholder) return true;
        }
        if (std::strncmp(line, "Data size : ", 12) == 0 && std::strtoll(line + 12, nullptr, 0) == 0)
            return true;
        const char *next = std::strchr(line, '\n');
        if (!next) break;
        line = next + 1;
    }
    return false;
}

// The input's length in frames: -1 when it is unknown (pipes report that as
// a huge count, or carry a placeholder in their header).
int64_t knownFrames(SNDFILE *file, const SF_INFO &sfInfo) {
    if (!sfInfo.seekable && placeholderLength(file)) return -1;
    if (sfInfo.frames > 0 && sfInfo.frames < (int64_t{1} << 50)) return sfInfo.frames;
    return sfInfo.frames == 0 ? 0 : -1;
}

class SndfileSource final : public PcmSource {
public:
    SndfileSource(SNDFILE *file, const SF_INFO &sfInfo) : file_(file) {
        // The lossy decoders behind libsndfile are not relied on to land on
        // the same samples after a seek as in a straight read.
        exactSeek_ = sfInfo.seekable && !isLossy(sfInfo.format);
        info_.sampleRate = static_cast<uint32_t>(sfInfo.samplerate);
        info_.channels = sfInfo.channels;
        info_.kind = isFloatSubtype(sfInfo.format) ? SampleKind::Float : SampleKind::Int24;
        info_.frames = knownFrames(file_, sfInfo);
        info_.description = formatName(sfInfo.format);
        int64_t there = 0;
        const int64_t stated = statedAudioBytes(file_, &there);
        const int frameBytes = bytesPerFrame(sfInfo.format, sfInfo.channels);
        if (stated > 0 && frameBytes > 0 && info_.frames >= 0) {
            info_.promisedSeconds = double(stated / frameBytes) / sfInfo.samplerate;
            info_.heldSeconds = double(info_.frames) / sfInfo.samplerate;
        }

        std::vector<int> map(static_cast<size_t>(sfInfo.channels));
        if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                       static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
            for (int c : map) info_.layout.push_back(speakerOf(c));
            info_.layoutFromFile = true;
        } else if ((sfInfo.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG) {
            info_.layout = host::vorbisLayout(sfInfo.channels);
        } else {
            info_.layout = host::defaultWavLayout(sfInfo.channels);
        }

        const struct {
            int id;
            const char *key;
        } strings[] = {{SF_STR_TITLE, "title"},       {SF_STR_ARTIST, "artist"},
                       {SF_STR_ALBUM, "album"},       {SF_STR_DATE, "date"},
                       {SF_STR_TRACKNUMBER, "track"}, {SF_STR_GENRE, "genre"},
                       {SF_STR_COMMENT, "comment"},   {SF_STR_COPYRIGHT, "copyright"}};
        for (const auto &s : strings) {
            const char *value = sf_get_string(file_, s.id);
            if (value && *value) info_.tags[s.key] = value;
        }
    }
    ~SndfileSource() override { sf_close(file_); }

    const StreamInfo &info() const override { return info_; }

    // Counts are in sample frames, so the loop covers n times the channel count. A 16-bit sample
    // 0x1234 arrives as 0x12340000 and leaves as 0x00123400; 32-bit input loses its lowest 8 bits.
    int64_t readInt24(int32_t *out, int64_t frames) override {
        const sf_count_t n = sf_readf_int(file_, out, frames);
        check(n, frames);
        // libsndfile scales integer samples to the full 32-bit range; the
        // encoder takes 24-bit samples in 32-bit words.
        for (sf_count_t i = 0; i < n * info_.channels; ++i) out[i] >>= 8;
        return n;
    }

    // libsndfile's nominal full scale is 1.0, and the samples leave here on a 16-bit scale: 0.5
    // becomes 16384. Values beyond full scale are not clipped.
    int64_t readFloat(float *out, int64_t frames) override {
        const sf_count_t n = sf_readf_float(file_, out, frames);
        check(n, frames);
        for (sf_count_t i = 0; i < n * info_.channels; ++i) out[i] *= 32768.0f;
        return n;
    }

    // Reports failure instead of landing somewhere else: false for a source without exact seeking,
    // and also when libsndfile ends up at another frame. SegmentCoder turns that into an
    // exception.
    bool seekTo(int64_t frame) override {
        return exactSeek_ && sf_seek(file_, frame, SEEK_SET) == frame;
    }

private:
    // A short count is normal at the end of the input, so it becomes an exception only when
    // libsndfile also holds an error. Without this a damaged file would look like one that simply
    // ended early.
    void check(sf_count_t got, sf_count_t asked) {
        if (got < asked && sf_error(file_) != SF_ERR_NO_ERROR)
            throw std::runtime_error(std::string("read error: ") + sf_strerror(file_));
    }

    SNDFILE *file_;
    StreamInfo info_;
    bool exactSeek_ = false;
};

} // namespace

std::unique_ptr<PcmSource> openSndfileSource(const std::string &path) {
    SF_INFO info{};
    // libsndfile keeps the reason of a failed open in one global buffer:
    // opens from several threads take turns.
    static std::mutex openMutex;
    std::lock_guard<std::mutex> lock(openMutex);
    SNDFILE *file = nullptr;
    if (path == "-") {
        // SF_FALSE leaves standard input open when the handle is closed.
        file = sf_open_fd(STDIN_FILENO, SFM_READ, &info, SF_FALSE);
    } else {
        struct stat st {};
        // These checks come before sf_open so that the message carries the system's own reason,
        // such as a missing file.
        if (stat(path.c_str(), &st) != 0) throw std::runtime_error(std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error("is a directory");
        if (access(path.c_str(), R_OK) != 0) throw std::runtime_error(std::strerror(errno));
        file = sf_open(path.c_str(), SFM_READ, &info);
    }
    if (!file) {
        // With no handle to ask, the reason comes from the global buffer, so it has to be read
        // while the lock is still held.
        std::string reason = sf_strerror(nullptr);
        while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n'))
            reason.pop_back();
        throw std::runtime_error("cannot read audio: " + reason);
    }
    // No SndfileSource owns the handle yet, so it has to be closed here before throwing.
    if (info.channels < 1 || info.samplerate < 1) {
        sf_close(file);
        throw std::runtime_error("cannot read audio: no channels or no sampling rate");
    }
    return std::make_unique<SndfileSource>(file, info);
}

} // namespace cli
