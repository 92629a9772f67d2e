#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frame_sink.h"

namespace cli {

namespace {

class AdtsSink : public FrameSink {
public:
    AdtsSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        writeAll(data, size);
    }

    void finish() override {}

protected:
    void writeAll(const uint8_t *data, int size) {
        cli::writeAll(fd_, name_, data, static_cast<size_t>(size));
    }

    int fd_;
    std::string name_;
};

// Raw data blocks in ADTS frames that the command frames itself.
class FramingSink final : public AdtsSink {
public:
    FramingSink(int fd, std::string name, AdtsFraming framing)
        : AdtsSink(fd, std::move(name)), framing_(std::move(framing)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        constexpr int kHeaderBytes = 7;
        const size_t length = kHeaderBytes + framing_.leading.size() + static_cast<size_t>(size);
        if (length > 8191)
            throw std::runtime_error("a frame of " + std::to_string(length) +
                                     " bytes is longer than an ADTS frame can be");
        const uint32_t frameLength = static_cast<uint32_t>(length);
        constexpr uint32_t kVariableRate = 0x7FF;
        frame_.assign(kHeaderBytes, 0);
        frame_[0] = 0xFF;
        // syncword, ID, layer 0, protection absent
        frame_[1] = static_cast<uint8_t>(0xF0 | (framing_.mpeg2 ? 0x08 : 0) | 0x01);
        // profile, sampling frequency index, private bit, channel configuration 0
        frame_[2] = static_cast<uint8_t>(((framing_.profile & 3) << 6) |
                                         ((framing_.samplingFrequencyIndex & 15) << 2));
        // the rest of the channel configuration (0), four zero flags, frame length
        frame_[3] = static_cast<uint8_t>((frameLength >> 11) & 3);
        frame_[4] = static_cast<uint8_t>((frameLength >> 3) & 0xFF);
        frame_[5] = static_cast<uint8_t>(((frameLength & 7) << 5) | (kVariableRate >> 6));
        // buffer fullness, one raw data block
        frame_[6] = static_cast<uint8_t>((kVariableRate & 0x3F) << 2);
        frame_.insert(frame_.end(), framing_.leading.begin(), framing_.leading.end());
        frame_.insert(frame_.end(), data, data + size);
        writeAll(frame_.data(), static_cast<int>(frame_.size()));
    }

private:
    AdtsFraming framing_;
    std::vector<uint8_t> frame_;
};

} // namespace

void writeAll(int fd, const std::string &name, const uint8_t *data, size_t size) {
    size_t done = 0;
    while (done < size) {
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

std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name, AdtsFraming framing) {
    return std::make_unique<FramingSink>(fd, std::move(name), std::move(framing));
}

} // namespace cli
