// ReplayGain from the loudness of what is encoded, measured with
// libebur128: the integrated loudness (ITU-R BS.1770) against the reference
// of -18 LUFS, and the sample peak.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/channel_layout.h"

namespace cli {

class LoudnessMeter {
public:
    // One channel per speaker of `layout`; the LFE does not count.
    LoudnessMeter(uint32_t sampleRate, const std::vector<host::Speaker> &layout);
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter &) = delete;
    LoudnessMeter &operator=(const LoudnessMeter &) = delete;

    // Interleaved samples: 24-bit values (full scale 8388608) or floats on
    // the 16-bit scale (full scale 32768), as the encoder takes them.
    void addInt24(const int32_t *samples, int64_t frames);
    void addFloat16(const float *samples, int64_t frames);

    // "-X.XX dB": -18 LUFS minus the integrated loudness ("0.00 dB"-style,
    // with the sign only when negative), and "0.XXXXXX": the largest sample
    // magnitude, full scale 1. False for input too short or too quiet to
    // have a loudness.
    bool result(std::string &gain, std::string &peak) const;

private:
    void add(int64_t frames);
    struct State; // the libebur128 state
    std::unique_ptr<State> state_;
    int channels_;
    std::vector<float> buffer_;
};

} // namespace cli
