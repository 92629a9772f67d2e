// Energy of a signal in a frequency range, summed over Hann-windowed
// blocks: the measure that compares a decoder's output with its input band
// by band, or at one tone.
#pragma once

#include <cstddef>
#include <vector>

namespace bandmeter {

class BandMeter {
public:
    // block: samples per transform (a power of two).
    explicit BandMeter(double rate, int block = 4096) : rate_(rate), block_(block) {}
    // Energy of x[first .. first + length) in [lo, hi) Hz.
    double energy(const std::vector<float> &x, size_t first, size_t length, double lo,
                  double hi) const;

private:
    double rate_;
    int block_;
};

} // namespace bandmeter
