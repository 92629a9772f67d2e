// Reading the host's interleaved samples, in any of the input formats, onto
// the 16-bit scale of the coder.
#pragma once

#include <cstdint>

bool inputFormatSupported(uint32_t format);
// Whether one encoding call's arguments fit a configuration, whatever it
// codes: at most one block of `channels` channels, samples where any are
// announced, a known output format and an output buffer.
bool callArgumentsServable(uint32_t inputFormat, uint32_t outputFormat, uint32_t channels,
                           const void *input, uint32_t samples, const unsigned char *output,
                           int bufferSize);
// Reads m samples of one channel, input slot `slot` of stride n, into out.
void convertInput(const void *input, uint32_t format, uint32_t slot, uint32_t n, uint32_t m,
                  double *out);
