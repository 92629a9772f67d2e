// Backward-adaptive prediction of the Main object type: a second-order
// lattice predictor per spectral line.
//
// PredCalcPrediction(spectrum, requantized, blockType, B, bandWidths, coders,
// elements, channel) runs once per long or short frame and channel, channels
// in increasing order (so the leading channel of a pair comes before its
// partner):
// - it first updates every line's predictor with the previous frame's
//   reconstruction, requantized[k] + predicted[k], exactly as a decoder
//   updates its predictors (every line, whether or not its band used
//   prediction), then carries out the resets due;
// - it predicts every line, decides per band (bands 0..B-1, widths from
//   bandWidths) where the prediction is subtracted, and subtracts it;
// - short-window frames reset every predictor (at the next long frame,
//   after the update) and carry no prediction data.
// Pairs: the leading channel's frameCounter drives the reset cycle of both
// channels. When the pipeline has set elements[leading].commonWindow before
// this call, the pair shares one ics_info, and a decoder applies the leading
// channel's predictor_data_present, reset group and prediction_used flags to
// the second channel too. The second channel then adopts them (as
// CopyPredInfo does) instead of deciding for itself, and subtracts its own
// prediction exactly in the bands the leading channel chose.
#pragma once

#include "core/tool_state.h"
#include "nuboenc.h"
