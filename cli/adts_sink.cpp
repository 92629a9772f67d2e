/*
 * Writes AAC frames to a file descriptor as an ADTS stream. One sink passes on frames that arrive
 * already framed; the other puts a prefix before each raw data block in its own buffer. Both end
 * in the free writeAll, which returns once the whole frame is written and throws on an error. The
 * descriptor is borrowed and stays open.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame_sink.h"
#include "host/adts_framing.h"

namespace cli {

namespace {

class AdtsSink : public FrameSink {
public:
    AdtsSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        writeAll(data, size);
    }

    // Frames are written as they come, so nothing is left to flush.
    void finish() override {}

protected:
    void writeAll(const uint8_t *data, int size) {
        // The qualifier is needed: the member of the same name hides the free function.
        cli::writeAll(fd_, name_, data, static_cast<size_t>(size));
    }

    int fd_;
    std::string name_;
};

// Raw data blocks in ADTS frames that the command frames itself, with the
// host layer's framing (the element's too).
class FramingSink final : public AdtsSink {
public:
    FramingSink(int fd, std::string name, host::AdtsFraming framing)
        : AdtsSink(fd, std::move(name)), framing_(std::move(framing)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        const size_t prefix = framing_.prefixBytes();
        const size_t length = prefix + static_cast<size_t>(size);
        if (length > host::kAdtsLongestFrame)
            throw std::runtime_error("a frame of " + std::to_string(length) +
                                     " bytes is longer than an ADTS frame can be");
        // The buffer grows to the longest frame so far, and no further.
        if (frame_.size() < length) frame_.resize(length);
        // With a prefix of 20 bytes and 300 of data, the data fills bytes 20 to 319 and 320 are
        // written, even when an earlier frame left the buffer longer.
        std::memcpy(frame_.data() + prefix, data, static_cast<size_t>(size));
        host::writeAdtsPrefix(framing_, static_cast<size_t>(size), frame_.data());
        writeAll(frame_.data(), static_cast<int>(length));
    }

private:
    host::AdtsFraming framing_;
    std::vector<uint8_t> frame_;
};

} // namespace

void writeAll(int fd, const std::string &name, const uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size) {
        // A write may take only part: after 600 of 1000 bytes, the next starts at 600 with 400 to
        // go.
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("cannot write " + name + ": " + std::strerror(errno));
        }
        done += static_cast<size_t>(n);
    }
}

std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name) {
    return std::make_unique<AdtsSink>(fd, std::move(name));
}

std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name, host::AdtsFraming framing) {
    return std::make_unique<FramingSink>(fd, std::move(name), std::move(framing));
}

} // namespace cli
