#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "frame_sink.h"

namespace cli {

namespace {

class AdtsSink final : public FrameSink {
public:
    AdtsSink(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        size_t done = 0;
        while (done < static_cast<size_t>(size)) {
            const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(size) - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                throw std::runtime_error("cannot write " + name_ + ": " + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
    }

    void finish() override {}

private:
    int fd_;
    std::string name_;
};

} // namespace

std::unique_ptr<FrameSink> makeAdtsSink(int fd, std::string name) {
    return std::make_unique<AdtsSink>(fd, std::move(name));
}

} // namespace cli
