// Scalar quantization kernels, shared by every variant of the kernel table:
// the portable variant uses them throughout, the vector variants for the
// lines past their last whole vector. Each does its arithmetic in the same
// order as the vector code, so every variant gives the same bits.
#pragma once

#include <cmath>

namespace dsp_scalar {

// Largest quantized magnitude the spectral codebooks carry.
constexpr double kLargestQuantized = 8191.0;

// Rounds v (0 <= v < 2^51) to the nearest integer, ties to even: adding and
// removing 1.5 * 2^52 leaves no fraction bits, so the addition rounds.
inline double roundToEven(double v) {
    constexpr double kShift = 6755399441055744.0; // 1.5 * 2^52
    return (v + kShift) - kShift;
}

// One line of the classic quantizer: the scaled magnitude (limited to
// 0..8191, NaN taken as 0) rounded to nearest, then moved by the table's
// correction for its neighbourhood and rounded again.
inline int quantizeScaledLine(double v, const double *quantAdjust) {
    v = v >= 0.0 ? (v <= kLargestQuantized ? v : kLargestQuantized) : 0.0;
    const int k = static_cast<int>(roundToEven(v));
    return static_cast<int>(roundToEven(v + quantAdjust[k]));
}

inline double scaleAndQuantize(double *magnitudes, double factor, const double *quantAdjust,
                               int *quantized, int begin, int count) {
    double sum = 0.0;
    for (int i = begin; i < count; i++) {
        magnitudes[i] *= factor;
        const int q = quantizeScaledLine(magnitudes[i], quantAdjust);
        quantized[i] = q;
        sum += static_cast<double>(q) * q;
    }
    return sum;
}

inline void threeQuarterPower(const double *x, double *out, int begin, int count) {
    for (int i = begin; i < count; i++) {
        const double a = std::fabs(x[i]);
        out[i] = std::sqrt(a * std::sqrt(a));
    }
}

inline bool quantizeMagnitudes(const double *magnitudes, const bool *negative, double multiplier,
                               double roundingOffset, int *quantized, int begin, int count) {
    bool any = false;
    for (int i = begin; i < count; i++) {
        double t = std::floor(magnitudes[i] * multiplier + roundingOffset);
        if (t > kLargestQuantized) t = kLargestQuantized;
        const int q = static_cast<int>(t);
        any |= q != 0;
        quantized[i] = negative[i] ? -q : q;
    }
    return any;
}

} // namespace dsp_scalar
