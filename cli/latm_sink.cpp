/*
 * Frames each coded payload as LOAS or in-band LATM and writes it to a descriptor at once. The
 * writer builds the frame in a buffer that is kept from call to call, and a frame that cannot be
 * built ends the output with an exception.
 */
#include <stdexcept>

#include "frame_sink.h"
#include "host/latm.h"

namespace cli {

namespace {

class LatmSink final : public FrameSink {
public:
    // frame_ is sized by asking writer_, so writer_ must stay declared before it: members are
    // initialised in declaration order.
    LatmSink(int fd, std::string name, const LatmFramingSetup &setup)
        : fd_(fd), name_(std::move(name)),
          writer_(setup.loas ? host::LatmFraming::Loas : host::LatmFraming::InBand,
                  setup.audioSpecificConfig, setup.configInterval),
          frame_(writer_.maxFrameBytes(setup.maxPayload)) {}

    void writeFrame(const uint8_t *data, int size, int64_t, int64_t) override {
        const size_t payload = static_cast<size_t>(size);
        // A payload above the expected maximum enlarges the buffer, which is never shrunk again.
        if (writer_.maxFrameBytes(payload) > frame_.size())
            frame_.resize(writer_.maxFrameBytes(payload));
        const int bytes = writer_.write(data, payload, frame_.data(), frame_.size());
        // This case is tested first to give the user a message with sizes; frames_ counts frames
        // already written, hence the + 1.
        if (bytes == host::LatmWriter::kTooLong)
            throw std::runtime_error(
                "frame " + std::to_string(frames_ + 1) + " takes " + std::to_string(size) +
                " bytes, and with its multiplex fields " +
                std::to_string(writer_.frameBytes(payload, writer_.configDue()) -
                               host::kLoasHeaderBytes) +
                ", more than the " + std::to_string(host::kLoasMaxElementBytes) +
                " bytes a LOAS frame holds; give a lower rate, or write LATM or MP4");
        if (bytes < 0) throw std::runtime_error("a LATM frame did not fit its buffer");
        writeAll(fd_, name_, frame_.data(), static_cast<size_t>(bytes));
        ++frames_;
    }

    // Nothing is held back between frames, so there is nothing to flush.
    void finish() override {}

private:
    int fd_;
    std::string name_;
    host::LatmWriter writer_;
    std::vector<uint8_t> frame_;
    int64_t frames_ = 0;
};

} // namespace

std::unique_ptr<FrameSink> makeLatmSink(int fd, std::string name, const LatmFramingSetup &setup) {
    return std::make_unique<LatmSink>(fd, std::move(name), setup);
}

} // namespace cli
