/*
 * Changes the sampling rate of another PcmSource by pulling float samples from it in chunks and
 * pushing them through soxr. readFloat does the work; readInt24 calls it and converts the result,
 * so both advance the same stream. What soxr has not yet taken of a chunk stays in input_ for the
 * next call. The two rate functions only compare a rate with a table and do not touch the
 * resampler.
 */
#include "resampler.h"

#include <soxr.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/sample_rates.h"

namespace cli {

using host::kStandardRates;

namespace {

class Resampler final : public PcmSource {
public:
    Resampler(std::unique_ptr<PcmSource> source, uint32_t targetRate) : source_(std::move(source)) {
        const StreamInfo &in = source_->info();
        info_ = in;
        info_.sampleRate = targetRate;
        info_.kind = SampleKind::Float;
        // An unknown length stays negative as copied; otherwise 1000 frames going from 50000 Hz to
        // 48000 Hz give 1000 * 48000 / 50000 = 960.
        if (in.frames >= 0)
            info_.frames = static_cast<int64_t>(
                std::llround(static_cast<double>(in.frames) * targetRate / in.sampleRate));
        info_.description =
            in.description + ", resampled from " + std::to_string(in.sampleRate) + " Hz";
        channels_ = static_cast<size_t>(in.channels);

        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        soxr_ = soxr_create(in.sampleRate, targetRate, static_cast<unsigned>(in.channels), &error,
                            &io, &quality, nullptr);
        if (!soxr_ || error)
            throw std::runtime_error(std::string("cannot set up the resampler: ") +
                                     (error ? error : "unknown error"));
        input_.resize(kChunk * channels_);
    }
    ~Resampler() override { soxr_delete(soxr_); }

    const StreamInfo &info() const override { return info_; }

    int64_t readFloat(float *out, int64_t frames) override {
        int64_t produced = 0;
        while (produced < frames) {
            // A new chunk is fetched only once soxr has taken the whole last one, since the read
            // overwrites input_. An empty read marks the end for good, and the source is not asked
            // again.
            if (inputPos_ == inputLength_ && !ended_) {
                inputLength_ = static_cast<size_t>(source_->readFloat(input_.data(), kChunk));
                inputPos_ = 0;
                ended_ = inputLength_ == 0;
            }
            size_t used = 0, made = 0;
            // A null input tells soxr that the input has ended; it then
            // returns what it still holds.
            const float *in = ended_ ? nullptr : input_.data() + inputPos_ * channels_;
            const size_t available = ended_ ? 0 : inputLength_ - inputPos_;
            soxr_error_t error = soxr_process(soxr_, in, available, &used,
                                              out + produced * static_cast<int64_t>(channels_),
                                              static_cast<size_t>(frames - produced), &made);
            if (error) throw std::runtime_error(std::string("resampler: ") + error);
            inputPos_ += used;
            produced += static_cast<int64_t>(made);
            // Making nothing is not the end while input remains, because soxr may take samples and
            // hold them back; after the end it means that soxr is drained. Hence fewer frames than
            // asked are returned only at the end.
            if (ended_ && made == 0) break;
        }
        return produced;
    }

    int64_t readInt24(int32_t *out, int64_t frames) override {
        std::vector<float> buffer(static_cast<size_t>(frames) * channels_);
        const int64_t n = readFloat(buffer.data(), frames);
        for (size_t i = 0; i < static_cast<size_t>(n) * channels_; ++i) {
            // Goes from the 16-bit scale to 24 bits. Filtering can overshoot full scale, so the
            // result is clamped: 32768.0 gives 8388608 and is stored as 8388607.
            const double v = std::lrint(static_cast<double>(buffer[i]) * 256.0);
            out[i] = static_cast<int32_t>(std::fmax(-8388608.0, std::fmin(8388607.0, v)));
        }
        return n;
    }

private:
    static constexpr size_t kChunk = 4096;
    std::unique_ptr<PcmSource> source_;
    StreamInfo info_;
    size_t channels_ = 0;
    soxr_t soxr_ = nullptr;
    std::vector<float> input_;
    // Both count frames, not floats, hence the factor channels_ when indexing input_.
    size_t inputPos_ = 0, inputLength_ = 0;
    bool ended_ = false;
};

} // namespace

bool isStandardRate(uint32_t rate) {
    for (uint32_t r : kStandardRates)
        if (r == rate) return true;
    return false;
}

uint32_t nearestStandardRate(uint32_t rate) {
    uint32_t best = kStandardRates[0];
    int64_t bestDistance = -1;
    for (uint32_t r : kStandardRates) { // descending, so a tie keeps the higher rate
        const int64_t d = std::llabs(static_cast<int64_t>(r) - static_cast<int64_t>(rate));
        // 46050 lies 1950 from both 48000 and 44100; the strict comparison keeps 48000, which came
        // first.
        if (bestDistance < 0 || d < bestDistance) {
            best = r;
            bestDistance = d;
        }
    }
    return best;
}

std::unique_ptr<PcmSource> makeResampler(std::unique_ptr<PcmSource> source, uint32_t targetRate) {
    return std::make_unique<Resampler>(std::move(source), targetRate);
}

} // namespace cli
