// Deterministic test signals on the 16-bit scale (full scale 32768).
#pragma once

#include <cstdint>
#include <vector>

namespace testsig {

// Reproducible 32-bit pseudo-random integers (a linear congruential
// generator; the high bits are the useful ones).
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed) {}
    uint32_t next();

private:
    uint32_t state_;
};

// Reproducible uniform noise in [-1, 1).
class Noise {
public:
    explicit Noise(uint32_t seed) : random_(seed ? seed : 1u) {}
    double next();

private:
    Random random_;
};

std::vector<double> sine(int length, double frequency, double rate, double amplitude,
                         double phase = 0.0);
std::vector<double> chord(int length, const std::vector<double> &frequencies, double rate,
                          double amplitude);
std::vector<double> noise(int length, double amplitude, uint32_t seed);
// Short decaying bursts every `period` samples.
std::vector<double> clicks(int length, int period, double amplitude, uint32_t seed);
// A tone whose frequency swings by +-depth Hz at `rateHz`.
std::vector<double> vibrato(int length, double frequency, double depth, double rateHz, double rate,
                            double amplitude);
std::vector<double> square(int length, double frequency, double rate, double amplitude);
// A music-like mix: a melody of harmonic notes, a bass line, and percussive noise.
std::vector<double> music(int length, double rate, uint32_t seed);

// Interleaves per-channel signals.
std::vector<double> interleave(const std::vector<std::vector<double>> &channels);

} // namespace testsig
