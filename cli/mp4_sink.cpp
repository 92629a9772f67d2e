#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>

#include "frame_sink.h"
#include "mp4_freeform.h"
#include "mp4_module.h"
#include "mp4_track_clock.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

namespace cli {

namespace {

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

class Mp4Sink final : public FrameSink {
public:
    Mp4Sink(int fd, const Mp4Params &params, std::string name)
        : fd_(fd), name_(std::move(name)), rate_(static_cast<int>(params.sampleRate)),
          mediaRate_(params.mediaTimescale != 0 ? params.mediaTimescale : params.sampleRate),
          frameSamples_(params.frameSamples), encoderDelay_(params.encoderDelay),
          freeform_(params.freeform), atoms_(params.atoms) {
        try {
            open(params);
        } catch (...) {
            release();
            throw;
        }
    }
    ~Mp4Sink() override { release(); }

    void writeFrame(const uint8_t *data, int size, int64_t pts, int64_t duration) override {
        if (av_new_packet(packet_, size) < 0) throw std::runtime_error("out of memory");
        std::memcpy(packet_->data, data, static_cast<size_t>(size));
        packet_->pts = packet_->dts = pts;
        // A frame of only silence lasts its length; the edit list ends with
        // the input all the same (finish()).
        packet_->duration = duration > 0 ? duration : frameSamples_;
        packet_->stream_index = audio_->index;
        packet_->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(packet_, AVRational{1, rate_}, audio_->time_base);
        const int status = av_write_frame(context_, packet_);
        av_packet_unref(packet_);
        if (status < 0) fail("cannot write", status);
        ++frames_;
        if (duration > 0) end_ = pts + duration;
        trackEnd_ = pts + (duration > 0 ? duration : frameSamples_);
    }

    // Takes effect only before finish, which writes the map out. A repeated item replaces the
    // earlier text.
    void setFreeform(const std::string &item, const std::string &text) override {
        freeform_[item] = text;
    }

    void finish() override {
        const int status = av_write_trailer(context_);
        if (status < 0 || writeErrno_) fail("cannot complete", status);
        avio_flush(io_);
        if (io_->error || writeErrno_) fail("cannot complete", io_->error);
        // The muxer counts the track in output samples; a track on another
        // clock is moved to it, and so is the gapless information.
        // The muxer ends the edit list with the last frame; one of only
        // silence (see leastCodedLength) is cut off at the input's end.
        const uint32_t rate = static_cast<uint32_t>(rate_);
        mendSoundTrackTiming(fd_, {rate, mediaRate_, trackEnd_ != end_ ? end_ : -1}, name_);
        // Gapless playback in Apple's players: the delay the edit list skips
        // (the first frame starts at -encoderDelay_), the input's length (the
        // edit list's duration) and the coded samples after it.
        const int64_t delay = ticksOnClock(encoderDelay_, rate, mediaRate_);
        const int64_t length = ticksOnClock(end_, rate, mediaRate_);
        const int64_t padding =
            ticksOnClock(frames_ * frameSamples_, rate, mediaRate_) - delay - length;
        freeform_["iTunSMPB"] = gaplessInfo(delay, padding, length);
        addFreeformItems(fd_, freeform_, atoms_, name_);
    }

private:
    void open(const Mp4Params &params) {
        openContext(params.muxer);
        addAudioStream(params);
        for (const auto &tag : params.tags)
            av_dict_set(&context_->metadata, tag.first.c_str(), tag.second.c_str(), 0);
        AVStream *picture = params.cover ? addCoverStream(*params.cover) : nullptr;
        writeHeader();
        if (picture) writeCover(*params.cover, *picture);
    }

    // The muxer's context, writing through the descriptor.
    void openContext(const std::string &muxer) {
        if (avformat_alloc_output_context2(&context_, nullptr, muxer.c_str(), nullptr) < 0 ||
            !context_)
            throw std::runtime_error("libavformat has no " + muxer + " muxer");
        constexpr int kBufferSize = 1 << 16;
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
        io_ = avio_alloc_context(buffer, kBufferSize, 1, this, nullptr, &Mp4Sink::writeData,
                                 &Mp4Sink::seekData);
        if (!io_) {
            av_free(buffer);
            throw std::runtime_error("out of memory");
        }
        io_->seekable = AVIO_SEEKABLE_NORMAL;
        context_->pb = io_;
        context_->flags |= AVFMT_FLAG_CUSTOM_IO;
        // The movie index goes before the media data, so that a player can
        // start before the whole file has arrived: the muxer writes the index
        // last, then reads the file again (through io_open, on the same
        // descriptor) to move the data behind it and mends the chunk offsets.
        context_->opaque = this;
        context_->io_open = &Mp4Sink::openForReading;
        context_->io_close2 = &Mp4Sink::closeReader;
    }

    void addAudioStream(const Mp4Params &params) {
        audio_ = avformat_new_stream(context_, nullptr);
        packet_ = av_packet_alloc();
        if (!audio_ || !packet_) throw std::runtime_error("out of memory");
        AVCodecParameters *par = audio_->codecpar;
        par->codec_type = AVMEDIA_TYPE_AUDIO;
        par->codec_id = AV_CODEC_ID_AAC;
        par->sample_rate = rate_;
        par->frame_size = frameSamples_;
        par->initial_padding = encoderDelay_;
        par->profile = params.profile;
        if (params.channelMask && __builtin_popcountll(params.channelMask) == params.channels)
            av_channel_layout_from_mask(&par->ch_layout, params.channelMask);
        else
            av_channel_layout_default(&par->ch_layout, params.channels);
        const size_t asc = params.audioSpecificConfig.size();
        par->extradata = static_cast<uint8_t *>(av_mallocz(asc + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) throw std::runtime_error("out of memory");
        std::memcpy(par->extradata, params.audioSpecificConfig.data(), asc);
        par->extradata_size = static_cast<int>(asc);
        audio_->time_base = AVRational{1, rate_};
    }

    AVStream *addCoverStream(const CoverArt &cover) {
        AVStream *picture = avformat_new_stream(context_, nullptr);
        if (!picture) throw std::runtime_error("out of memory");
        picture->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        picture->codecpar->codec_id = cover.png ? AV_CODEC_ID_PNG : AV_CODEC_ID_MJPEG;
        // The muxer wants the picture's size, though it stores only the bytes.
        picture->codecpar->width = cover.width > 0 ? cover.width : 1;
        picture->codecpar->height = cover.height > 0 ? cover.height : 1;
        picture->disposition = AV_DISPOSITION_ATTACHED_PIC;
        picture->time_base = AVRational{1, 90000};
        return picture;
    }

    void writeHeader() {
        // The muxer names the file in its warnings and checks its extension.
        context_->url = av_strdup(name_.c_str());
        // Durations in the movie header and the edit list in samples, not
        // milliseconds, so that the edit list trims the stream exactly.
        AVDictionary *options = nullptr;
        av_dict_set_int(&options, "movie_timescale", rate_, 0);
        av_dict_set(&options, "movflags", "+faststart", 0);
        const int status = avformat_write_header(context_, &options);
        av_dict_free(&options);
        if (status < 0) fail("cannot start", status);
    }

    void writeCover(const CoverArt &cover, const AVStream &picture) {
        if (av_new_packet(packet_, static_cast<int>(cover.data.size())) < 0)
            throw std::runtime_error("out of memory");
        std::memcpy(packet_->data, cover.data.data(), cover.data.size());
        packet_->stream_index = picture.index;
        packet_->flags |= AV_PKT_FLAG_KEY;
        const int written = av_write_frame(context_, packet_);
        av_packet_unref(packet_);
        if (written < 0) fail("cannot store the cover in", written);
    }

    // An errno kept by writeData is preferred, as it names the real cause, such as a full disk,
    // where libavformat's status may be more general.
    [[noreturn]] void fail(const char *what, int status) {
        const std::string reason = writeErrno_ ? std::strerror(writeErrno_) : avError(status);
        throw std::runtime_error(std::string(what) + " " + name_ + ": " + reason);
    }

    // Works on a half-built sink and may be called twice, because each pointer is null until set
    // and null again once freed. The descriptor is left open for its owner.
    void release() {
        av_packet_free(&packet_);
        if (context_) {
            // The context must not keep a pointer to the I/O context, which is freed separately
            // below.
            context_->pb = nullptr;
            avformat_free_context(context_);
            context_ = nullptr;
        }
        if (io_) {
            av_freep(&io_->buffer);
            avio_context_free(&io_);
        }
    }

    // write may take only part of the data, so the loop goes on until everything is out;
    // libavformat gets either the full size or an error.
    static int writeData(void *opaque, uint8_t *data, int size) {
        auto *self = static_cast<Mp4Sink *>(opaque);
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(self->fd_, data + done, static_cast<size_t>(size - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                // Kept for good: once a write has failed, finish reports it even if the muxer
                // carried on.
                self->writeErrno_ = errno;
                return AVERROR(errno);
            }
            done += static_cast<int>(n);
        }
        return size;
    }

    static int64_t seekData(void *opaque, int64_t offset, int whence) {
        auto *self = static_cast<Mp4Sink *>(opaque);
        // A question for the file's size, which must not move the write position.
        if (whence & AVSEEK_SIZE) {
            struct stat st {};
            return fstat(self->fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        }
        // AVSEEK_FORCE is libavformat's own flag and unknown to lseek, so it is masked out.
        const off_t at = ::lseek(self->fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
    }

    // A reader of the output descriptor at its own position (pread), so
    // that reading does not move the writer's offset.
    struct Reader {
        // Borrowed from the sink; closeReader does not close it.
        int fd;
        int64_t position;
    };

    static int openForReading(AVFormatContext *s, AVIOContext **pb, const char *, int flags,
                              AVDictionary **) {
        auto *self = static_cast<Mp4Sink *>(s->opaque);
        // Only reading back the output is served, whatever name the muxer passes; a request to
        // write is refused.
        if (flags & AVIO_FLAG_WRITE) return AVERROR(EINVAL);
        constexpr int kBufferSize = 1 << 16;
        // The caller is C code, through which no exception may pass, so a failed allocation has to
        // come back as null.
        auto *reader = new (std::nothrow) Reader{self->fd_, 0};
        auto *buffer = static_cast<unsigned char *>(av_malloc(kBufferSize));
        AVIOContext *io = reader && buffer
                              ? avio_alloc_context(buffer, kBufferSize, 0, reader,
                                                   &Mp4Sink::readData, nullptr, &Mp4Sink::seekRead)
                              : nullptr;
        // Either allocation may have failed; av_free and delete both accept null.
        if (!io) {
            av_free(buffer);
            delete reader;
            return AVERROR(ENOMEM);
        }
        io->seekable = AVIO_SEEKABLE_NORMAL;
        *pb = io;
        return 0;
    }

    static int closeReader(AVFormatContext *, AVIOContext *pb) {
        if (!pb) return 0;
        // The reader is freed first, while the I/O context still holds its pointer.
        delete static_cast<Reader *>(pb->opaque);
        av_freep(&pb->buffer);
        avio_context_free(&pb);
        return 0;
    }

    static int readData(void *opaque, uint8_t *data, int size) {
        auto *reader = static_cast<Reader *>(opaque);
        for (;;) {
            const ssize_t n =
                ::pread(reader->fd, data, static_cast<size_t>(size), reader->position);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return AVERROR(errno);
            // libavformat expects the end of the file as AVERROR_EOF, not as a count of 0.
            if (n == 0) return AVERROR_EOF;
            reader->position += n;
            return static_cast<int>(n);
        }
    }

    // Only the stored position changes; the next pread uses it.
    static int64_t seekRead(void *opaque, int64_t offset, int whence) {
        auto *reader = static_cast<Reader *>(opaque);
        struct stat st {};
        if (whence & AVSEEK_SIZE)
            return fstat(reader->fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET:
            reader->position = offset;
            break;
        case SEEK_CUR:
            reader->position += offset;
            break;
        case SEEK_END:
            if (fstat(reader->fd, &st) != 0) return AVERROR(errno);
            reader->position = static_cast<int64_t>(st.st_size) + offset;
            break;
        default:
            return AVERROR(EINVAL);
        }
        return reader->position;
    }

    int fd_;
    std::string name_;
    int rate_;
    uint32_t mediaRate_; // the track's clock
    int64_t frameSamples_;
    int encoderDelay_;
    AVFormatContext *context_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVStream *audio_ = nullptr;
    AVPacket *packet_ = nullptr;
    int writeErrno_ = 0;
    std::map<std::string, std::string> freeform_;
    std::map<std::string, std::string> atoms_;
    int64_t frames_ = 0;   // frames written
    int64_t end_ = 0;      // end of the input's samples
    int64_t trackEnd_ = 0; // end of the last frame
};

} // namespace

} // namespace cli

// The module's one entry point (see mp4_module.h). Failures throw, as the
// sink's constructor does.
extern "C" __attribute__((visibility("default"))) cli::FrameSink *
nuboenc_open_mp4_sink(int fd, const cli::Mp4Params *params, const std::string *name) {
    // libavformat's own messages would break the one-line reports; its errors
    // come back as status codes.
    av_log_set_level(AV_LOG_ERROR);
    // Ownership passes to the caller; makeMp4Sink puts the pointer in a unique_ptr.
    return new cli::Mp4Sink(fd, *params, *name);
}
