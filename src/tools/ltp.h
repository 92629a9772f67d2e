// Long-term prediction: predicts a long block from the encoder's own
// reconstruction of what it has already coded.
//
// history keeps a decoder's LTP state on the inverse filter bank's scale
// (1/512 of the input): [0, 1024) the output block before the last one,
// [1024, 2048) the last output block, [2048, 3072) the windowed second half
// of the last inverse transform. The prediction at lag L of frame sample j is
// 512 * weight * history[2048 - L + j] for j < min(L + 1024, 2048) and 0
// beyond, as a decoder forms it from its own output.
#pragma once

#include "core/tool_state.h"
#include "nuboenc.h"

// The eight LTP gains (ltp_coef), index 0..7.
extern const double kLtpCoefTable[8];
