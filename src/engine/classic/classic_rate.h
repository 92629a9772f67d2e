// Rate control of the classic engine: its bandwidth table, which may move an
// asked rate into the range it covers, and the steering of the quality
// factor towards the rate.
#pragma once

#include <cstdint>

#include "nuboenc.h"

struct EncoderInstance;

// The bandwidth and bit rate of the classic engine: a rate is moved into the
// range of its bandwidth table (and the quality set to the default) unless
// the host set a bandwidth; without a rate the bandwidth follows the quality.
uint32_t settleRate(EncoderConfig *config, uint32_t sampleRate, uint32_t channelCount);
// Rate steering: the quality factor follows the running balance of bits
// produced against bits targeted at bitRate (per channel).
void steerQuality(EncoderInstance *inst, uint32_t bitRate, int bytes);
