/*
 * Checks one encoding call's arguments and unpacks one channel at a time from interleaved host
 * samples into doubles on the 16-bit scale. The conversion checks nothing itself and reads any
 * format it does not name as float, so the argument checks have to pass first.
 */
#include "encoder/input_samples.h"

#include <cmath>

#include "core/constants.h"
#include "nuboenc.h"

namespace {

// Float input is limited to this magnitude (about 60 dB above full scale), so
// that any finite level stays inside the range of the scale factors.
constexpr double kFloatInputLimit = 32768.0 * 1000.0;

double convertFloat(float value) {
    const double v = value;
    // NaN fails both comparisons below and would pass through unchanged, so it becomes silence
    // here; infinities end at the limits.
    if (std::isnan(v)) return 0.0;
    if (v > kFloatInputLimit) return kFloatInputLimit;
    if (v < -kFloatInputLimit) return -kFloatInputLimit;
    return v;
}

} // namespace

bool inputFormatSupported(uint32_t format) {
    return format == NUBOENC_INPUT_16BIT || format == NUBOENC_INPUT_32BIT ||
           format == NUBOENC_INPUT_FLOAT;
}

bool callArgumentsServable(uint32_t inputFormat, uint32_t outputFormat, uint32_t channels,
                           const void *input, uint32_t samples, const unsigned char *output,
                           int bufferSize) {
    if (samples > channels * kBlockLength) return false;
    // A call with zero samples may pass a null input.
    if (samples != 0 && (input == nullptr || !inputFormatSupported(inputFormat))) return false;
    if (outputFormat != NUBOENC_OUTPUT_RAW && outputFormat != NUBOENC_OUTPUT_ADTS) return false;
    return output != nullptr && bufferSize >= 1;
}

void convertInput(const void *input, uint32_t format, uint32_t slot, uint32_t n, uint32_t m,
                  double *out) {
    switch (format) {
    case NUBOENC_INPUT_16BIT: {
        // With n = 2 and slot = 1 this reads elements 1, 3, 5 and so on.
        const int16_t *in = static_cast<const int16_t *>(input) + slot;
        for (uint32_t j = 0; j < m; j++) out[j] = in[j * n];
        break;
    }
    case NUBOENC_INPUT_32BIT: {
        const int32_t *in = static_cast<const int32_t *>(input) + slot;
        // 8388608 becomes 32768; larger values are not limited here.
        for (uint32_t j = 0; j < m; j++) out[j] = in[j * n] * (1.0 / 256.0);
        break;
    }
    default: {
        const float *in = static_cast<const float *>(input) + slot;
        for (uint32_t j = 0; j < m; j++) out[j] = convertFloat(in[j * n]);
        break;
    }
    }
}
