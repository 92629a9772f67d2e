// Reading the host's interleaved samples, in any of the input formats, onto
// the 16-bit scale of the coder.
#pragma once

#include <cstdint>

bool inputFormatSupported(uint32_t format);
// Reads m samples of one channel, input slot `slot` of stride n, into out.
void convertInput(const void *input, uint32_t format, uint32_t slot, uint32_t n, uint32_t m,
                  double *out);
