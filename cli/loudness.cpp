/*
 * Feeds interleaved samples to libebur128 and turns its measurements into ReplayGain text. Both
 * input forms are scaled to floats with full scale 1 in a shared buffer, which add() then hands to
 * the meter. The result is asked for after the samples have been added, and covers everything
 * added so far.
 */
#include "loudness.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace cli {

using host::Speaker;

namespace {

constexpr double kReferenceLoudness = -18.0; // LUFS, as ReplayGain 2 defines it

// Left and right surrounds get their own types because BS.1770 weights them more heavily than the
// front channels, and the LFE is left out of the loudness.
int channelType(Speaker s) {
    switch (s) {
    case Speaker::FrontLeft:
        return EBUR128_LEFT;
    case Speaker::FrontRight:
        return EBUR128_RIGHT;
    case Speaker::FrontCenter:
        return EBUR128_CENTER;
    case Speaker::Lfe:
        return EBUR128_UNUSED;
    case Speaker::SideLeft:
    case Speaker::BackLeft:
        return EBUR128_LEFT_SURROUND;
    case Speaker::SideRight:
    case Speaker::BackRight:
        return EBUR128_RIGHT_SURROUND;
    default:
        // Other speakers count with weight 1, as the front ones do.
        return EBUR128_CENTER;
    }
}

} // namespace

// The pointer is still null if ebur128_init failed, and the constructor's throw then destroys this
// state, hence the test.
struct LoudnessMeter::State {
    ebur128_state *meter = nullptr;
    ~State() {
        if (meter) ebur128_destroy(&meter);
    }
};

LoudnessMeter::LoudnessMeter(uint32_t sampleRate, const std::vector<Speaker> &layout)
    : state_(std::make_unique<State>()), channels_(static_cast<int>(layout.size())) {
    state_->meter = ebur128_init(static_cast<unsigned>(channels_), sampleRate,
                                 EBUR128_MODE_I | EBUR128_MODE_SAMPLE_PEAK);
    if (!state_->meter) throw std::runtime_error("the loudness meter cannot be set up");
    for (int c = 0; c < channels_; ++c)
        ebur128_set_channel(state_->meter, static_cast<unsigned>(c),
                            channelType(layout[static_cast<size_t>(c)]));
}

// Defined here because the header only declares State, and unique_ptr needs the complete type to
// delete it.
LoudnessMeter::~LoudnessMeter() = default;

void LoudnessMeter::addInt24(const int32_t *samples, int64_t frames) {
    buffer_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    // A sample of -4194304 becomes -0.5.
    for (size_t i = 0; i < buffer_.size(); ++i)
        buffer_[i] = static_cast<float>(samples[i] / 8388608.0);
    add(frames);
}

void LoudnessMeter::addFloat16(const float *samples, int64_t frames) {
    buffer_.resize(static_cast<size_t>(frames) * static_cast<size_t>(channels_));
    // A sample of 16384 becomes 0.5.
    for (size_t i = 0; i < buffer_.size(); ++i)
        buffer_[i] = static_cast<float>(samples[i] / 32768.0);
    add(frames);
}

void LoudnessMeter::add(int64_t frames) {
    if (frames > 0 && ebur128_add_frames_float(state_->meter, buffer_.data(),
                                               static_cast<size_t>(frames)) != EBUR128_SUCCESS)
        throw std::runtime_error("the loudness meter failed");
}

bool LoudnessMeter::result(std::string &gain, std::string &peak) const {
    double loudness = 0.0;
    // Silence, or input too short for one measuring block, yields minus infinity, which must not
    // reach the gain text.
    if (ebur128_loudness_global(state_->meter, &loudness) != EBUR128_SUCCESS ||
        !std::isfinite(loudness))
        return false;
    double largest = 0.0;
    for (int c = 0; c < channels_; ++c) {
        double p = 0.0;
        if (ebur128_sample_peak(state_->meter, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS)
            largest = std::max(largest, p);
    }
    char text[64];
    // A loudness of -9.5 LUFS gives "-8.50 dB", and -23 gives "5.00 dB" without a plus sign.
    double g = kReferenceLoudness - loudness;
    if (std::fabs(g) < 0.005) g = 0.0; // no "-0.00"
    std::snprintf(text, sizeof text, "%.2f dB", g);
    gain = text;
    std::snprintf(text, sizeof text, "%.6f", largest);
    peak = text;
    return true;
}

} // namespace cli
