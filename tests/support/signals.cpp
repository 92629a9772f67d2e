/*
 * Builds whole sample vectors from closed formulas and a seeded generator, so equal arguments give
 * equal samples on each call. Functions that use noise make their own Noise object, which keeps
 * calls independent of one another. Levels come from the amplitude argument, apart from music,
 * whose levels are fixed.
 */
#include "support/signals.h"

#include <cmath>

namespace testsig {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

uint32_t Random::next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_;
}

double Noise::next() {
    // The top 24 bits give 0 to 2^24 - 1; dividing by 2^23 and subtracting 1 maps them to [-1, 1),
    // with 2^23 landing on 0.
    return static_cast<double>(random_.next() >> 8) / static_cast<double>(1u << 23) - 1.0;
}

std::vector<double> sine(int length, double frequency, double rate, double amplitude,
                         double phase) {
    std::vector<double> out(length);
    for (int i = 0; i < length; i++)
        out[i] = amplitude * std::sin(2 * kPi * frequency * i / rate + phase);
    return out;
}

std::vector<double> chord(int length, const std::vector<double> &frequencies, double rate,
                          double amplitude) {
    std::vector<double> out(length, 0.0);
    // Sharing the amplitude keeps the sum of all tones within it.
    const double each = amplitude / static_cast<double>(frequencies.size());
    for (size_t k = 0; k < frequencies.size(); k++)
        for (int i = 0; i < length; i++)
            out[i] += each * std::sin(2 * kPi * frequencies[k] * i / rate + 0.7 * k);
    return out;
}

std::vector<double> noise(int length, double amplitude, uint32_t seed) {
    Noise n(seed);
    std::vector<double> out(length);
    for (auto &v : out) v = amplitude * n.next();
    return out;
}

std::vector<double> clicks(int length, int period, double amplitude, uint32_t seed) {
    Noise n(seed);
    std::vector<double> out(length, 0.0);
    // period must be above 0 or the loop would not advance. Bursts last at most 256 samples, and a
    // shorter period lets a burst overwrite the tail of the one before.
    for (int start = period / 2; start < length; start += period)
        for (int i = 0; i < 256 && start + i < length; i++)
            out[start + i] = amplitude * n.next() * std::exp(-i / 40.0);
    return out;
}

std::vector<double> vibrato(int length, double frequency, double depth, double rateHz, double rate,
                            double amplitude) {
    std::vector<double> out(length);
    double phase = 0;
    for (int i = 0; i < length; i++) {
        const double f = frequency + depth * std::sin(2 * kPi * rateHz * i / rate);
        // Adding up phase keeps the wave continuous while f changes from sample to sample.
        phase += 2 * kPi * f / rate;
        out[i] = amplitude * std::sin(phase);
    }
    return out;
}

std::vector<double> square(int length, double frequency, double rate, double amplitude) {
    std::vector<double> out(length);
    for (int i = 0; i < length; i++) {
        const double t = std::fmod(frequency * i / rate, 1.0);
        out[i] = t < 0.5 ? amplitude : -amplitude;
    }
    return out;
}

std::vector<double> music(int length, double rate, uint32_t seed) {
    static const double notes[] = {261.63, 293.66, 329.63, 349.23, 392.00, 440.00, 493.88, 523.25};
    Noise n(seed);
    std::vector<double> out(length, 0.0);
    const int noteLength = static_cast<int>(rate * 0.25);
    double phase = 0, bassPhase = 0;
    for (int i = 0; i < length; i++) {
        const int note = (i / noteLength) % 8;
        const int pos = i % noteLength;
        // Steps of 5 modulo 8 reach each note once per round: 0, 5, 2, 7, 4, 1, 6, 3.
        const double f = notes[(note * 5) % 8];
        phase += 2 * kPi * f / rate;
        bassPhase += 2 * kPi * (f / 4) / rate;
        const double env = std::exp(-pos / (rate * 0.15));
        double v = 0;
        for (int h = 1; h <= 6; h++) v += std::sin(h * phase) / h;
        out[i] = 6000 * env * v + 3000 * std::sin(bassPhase);
        if (pos < 400 && note % 2 == 0) out[i] += 5000 * n.next() * std::exp(-pos / 60.0);
        out[i] += 150 * n.next();
    }
    return out;
}

std::vector<double> interleave(const std::vector<std::vector<double>> &channels) {
    if (channels.empty()) return {};
    // The first channel sets the length, so the others must be at least as long.
    const size_t length = channels[0].size();
    std::vector<double> out(length * channels.size());
    for (size_t i = 0; i < length; i++)
        for (size_t c = 0; c < channels.size(); c++) out[i * channels.size() + c] = channels[c][i];
    return out;
}

} // namespace testsig
