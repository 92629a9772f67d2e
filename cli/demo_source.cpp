#include "demo_source.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace cli {

namespace {

constexpr double kPi = 3.14159265358979323846;

// A short arpeggiated melody over a bass line with a light beat: plucked
// harmonic notes panned left and right, a sine bass in the middle, and
// noise bursts on the off-beats.
class DemoSource final : public PcmSource {
public:
    DemoSource() {
        info_.sampleRate = kDemoRate;
        info_.channels = 2;
        info_.kind = SampleKind::Float;
        info_.frames = static_cast<int64_t>(kDemoSeconds * kDemoRate);
        info_.layout = {host::Speaker::FrontLeft, host::Speaker::FrontRight};
        info_.description = "demo signal";
        info_.tags["title"] = "nuboenc demo";
    }

    const StreamInfo &info() const override { return info_; }

    int64_t readInt24(int32_t *out, int64_t frames) override {
        const int64_t n = produce(frames, [&](int64_t i, float l, float r) {
            out[2 * i] = static_cast<int32_t>(std::lrint(l * 256.0f));
            out[2 * i + 1] = static_cast<int32_t>(std::lrint(r * 256.0f));
        });
        return n;
    }

    int64_t readFloat(float *out, int64_t frames) override {
        return produce(frames, [&](int64_t i, float l, float r) {
            out[2 * i] = l;
            out[2 * i + 1] = r;
        });
    }

private:
    template <typename Store> int64_t produce(int64_t frames, Store store) {
        int64_t n = 0;
        for (; n < frames && position_ < info_.frames; ++n, ++position_) {
            float l, r;
            sample(position_, l, r);
            store(n, l, r);
        }
        return n;
    }

    // Noise from a 32-bit linear congruential generator, in [-1, 1).
    double noise() {
        seed_ = seed_ * 1664525u + 1013904223u;
        return static_cast<double>(seed_) / 2147483648.0 - 1.0;
    }

    void sample(int64_t index, float &left, float &right) {
        static const int melody[16] = {0, 4, 7, 12, 7, 4, 2, 5, 9, 14, 9, 5, 4, 7, 11, 16};
        static const int bass[4] = {-24, -19, -22, -17};
        const double rate = kDemoRate;
        const double t = static_cast<double>(index) / rate;
        const double beat = 0.25; // seconds per note
        const int note = static_cast<int>(t / beat);
        const double inNote = t - note * beat;

        // Melody note: five harmonics with a plucked envelope.
        const double f = 440.0 * std::pow(2.0, melody[note % 16] / 12.0);
        const double envelope = std::exp(-inNote * 9.0) * std::min(1.0, inNote * 400.0);
        double tone = 0.0;
        for (int h = 1; h <= 5; ++h) tone += std::sin(2.0 * kPi * f * h * inNote) / (h * h);
        tone *= envelope;

        // Bass: one note per bar of four beats.
        const int bar = note / 4;
        const double fb = 440.0 * std::pow(2.0, bass[bar % 4] / 12.0);
        const double bassTone =
            std::sin(2.0 * kPi * fb * t) * (0.6 + 0.4 * std::exp(-inNote * 4.0));

        // Off-beat noise burst.
        double hat = 0.0;
        if (note % 2 == 1) hat = noise() * std::exp(-inNote * 60.0);

        const double pan = (note % 4) / 3.0; // melody wanders from left to right
        const double scale = 32768.0 * 0.3;
        left = static_cast<float>(scale * (tone * (1.0 - 0.6 * pan) + 0.8 * bassTone + 0.3 * hat));
        right =
            static_cast<float>(scale * (tone * (0.4 + 0.6 * pan) + 0.8 * bassTone + 0.25 * hat));
    }

    StreamInfo info_;
    int64_t position_ = 0;
    uint32_t seed_ = 12345u;
};

} // namespace

std::unique_ptr<PcmSource> makeDemoSource() {
    return std::make_unique<DemoSource>();
}

} // namespace cli
