// The perceptual engine's window groups: the windows of a short block that
// share scale factors, chosen from their energies.
#pragma once

struct EncoderInstance;

// Groups the windows of every short block by their energies (before the
// spectrum is interleaved by group); the second channel of a pair that
// shares a window takes its leader's groups.
void groupShortWindows(EncoderInstance *inst);
