/*
 * Turns headerless little-endian PCM into the integer or float samples that a PcmSource delivers.
 * openRawSource picks the descriptor and works out how many bytes lie ahead, and RawSource turns
 * that into a frame count. Both read methods go through fill, which loads whole frames into a
 * shared buffer, and then decode it sample by sample with intAt or floatAt. They consume the same
 * stream, so frames taken by one are not seen by the other.
 */
#include "raw_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cli {

namespace {

enum class Encoding { S16, S24, S32, F32 };

Encoding encodingOf(const std::string &name) {
    if (name == "s16le") return Encoding::S16;
    if (name == "s24le") return Encoding::S24;
    if (name == "s32le") return Encoding::S32;
    if (name == "f32le") return Encoding::F32;
    throw std::runtime_error("unknown raw sample format " + name);
}

int bytesOf(Encoding e) {
    return e == Encoding::S16 ? 2 : e == Encoding::S24 ? 3 : 4;
}

class RawSource final : public PcmSource {
public:
    RawSource(int fd, bool owned, const RawFormat &format, int64_t fileBytes)
        : fd_(fd), owned_(owned), encoding_(encodingOf(format.sampleFormat)) {
        // The frame size must be known before the length is divided by it: 16-bit stereo takes 2 *
        // 2 = 4 bytes a frame, so a file of 1002 bytes counts 250 frames.
        sampleBytes_ = bytesOf(encoding_);
        frameBytes_ = sampleBytes_ * format.channels;
        info_.sampleRate = format.rate;
        info_.channels = format.channels;
        // 32-bit integers count as Int24 too, since intAt drops their low 8 bits.
        info_.kind = encoding_ == Encoding::F32 ? SampleKind::Float : SampleKind::Int24;
        // A regular file's size gives the length; devices, FIFOs and pipes
        // are read to their end.
        info_.frames = fileBytes >= 0 ? fileBytes / frameBytes_ : -1;
        info_.layout = host::defaultWavLayout(format.channels);
        info_.description = "raw PCM, " + format.sampleFormat;
    }
    ~RawSource() override {
        // Standard input was not opened here and stays open.
        if (owned_) ::close(fd_);
    }

    const StreamInfo &info() const override { return info_; }

    int64_t readInt24(int32_t *out, int64_t frames) override {
        const int64_t n = fill(frames);
        const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(info_.channels);
        for (size_t i = 0; i < samples; ++i) {
            if (encoding_ == Encoding::F32) {
                // floatAt gives full scale as 32768, so a factor of 256 reaches the 24-bit range;
                // 1.0 becomes 8388608, one too many, and is clamped to 8388607.
                const double v = std::round(static_cast<double>(floatAt(i)) * 256.0);
                out[i] = static_cast<int32_t>(std::clamp(v, -8388608.0, 8388607.0));
            } else {
                out[i] = intAt(i);
            }
        }
        return n;
    }

    int64_t readFloat(float *out, int64_t frames) override {
        const int64_t n = fill(frames);
        const size_t samples = static_cast<size_t>(n) * static_cast<size_t>(info_.channels);
        for (size_t i = 0; i < samples; ++i)
            out[i] =
                encoding_ == Encoding::F32 ? floatAt(i) : static_cast<float>(intAt(i)) / 256.0f;
        return n;
    }

private:
    // Reads up to `frames` whole frames into buffer_; fewer only at the end.
    int64_t fill(int64_t frames) {
        const size_t want = static_cast<size_t>(frames) * static_cast<size_t>(frameBytes_);
        buffer_.resize(want);
        size_t got = 0;
        // A pipe may return less than asked, so reading goes on until the request is filled or
        // read returns 0; ended_ then keeps later calls from reading again.
        while (got < want && !ended_) {
            const ssize_t n = ::read(fd_, buffer_.data() + got, want - got);
            if (n < 0) {
                // A signal that arrived before any data is no error; the read is repeated.
                if (errno == EINTR) continue;
                throw std::runtime_error(std::string("read error: ") + std::strerror(errno));
            }
            if (n == 0) ended_ = true;
            got += static_cast<size_t>(n);
        }
        // A partial frame at the very end is dropped.
        return static_cast<int64_t>(got / static_cast<size_t>(frameBytes_));
    }

    // Sample i of buffer_ on the 24-bit scale.
    int32_t intAt(size_t i) const {
        const unsigned char *b = buffer_.data() + i * static_cast<size_t>(sampleBytes_);
        switch (encoding_) {
        case Encoding::S16:
            return static_cast<int32_t>(static_cast<int16_t>(b[0] | (b[1] << 8))) * 256;
        case Encoding::S24: {
            const uint32_t u = b[0] | (b[1] << 8) | (uint32_t(b[2]) << 16);
            // Shifting up puts the sample's sign bit 23 into bit 31, and the signed shift back
            // extends it: FF FF FF becomes 0xFFFFFF00, which is -256, then -1.
            return static_cast<int32_t>(u << 8) >> 8;
        }
        default: {
            const uint32_t u = b[0] | (b[1] << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
            return static_cast<int32_t>(u) >> 8;
        }
        }
    }

    // Sample i of buffer_ (f32le) on the 16-bit scale.
    float floatAt(size_t i) const {
        const unsigned char *b = buffer_.data() + i * 4;
        const uint32_t u = b[0] | (b[1] << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
        float f;
        std::memcpy(&f, &u, sizeof f);
        // NaN and infinities become silence, so that no such value reaches the clamp in readInt24
        // or the caller.
        return std::isfinite(f) ? f * 32768.0f : 0.0f;
    }

    int fd_;
    bool owned_;
    Encoding encoding_;
    int sampleBytes_ = 2, frameBytes_ = 4;
    bool ended_ = false;
    std::vector<unsigned char> buffer_;
    StreamInfo info_;
};

} // namespace

std::unique_ptr<PcmSource> openRawSource(const std::string &path, const RawFormat &format) {
    int fd = STDIN_FILENO;
    bool owned = false;
    if (path != "-") {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) throw std::runtime_error(std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw std::runtime_error("is a directory");
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::runtime_error(std::strerror(errno));
        owned = true;
    }
    struct stat st {};
    int64_t bytes = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Standard input may be redirected from a file already partly read, so only the bytes past
        // the current position count: 1000 bytes at offset 200 leave 800.
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        bytes = static_cast<int64_t>(st.st_size) - (at > 0 ? at : 0);
    }
    return std::make_unique<RawSource>(fd, owned, format, bytes);
}

} // namespace cli
