// Constants of the frequency layout of spectral band replication: the start
// band offsets per output rate class, and the limits the layout must keep.
#pragma once

// Output rate classes of the start offsets: 16000, 22050, 24000, 32000,
// 44100..64000, and above 64000 Hz.
constexpr int kSbrRateClasses = 6;
constexpr int kSbrStartIndices = 16;
// Stop frequency indices 0..13 follow a geometric series; 14 and 15 are
// twice and three times the start band.
constexpr int kSbrStopIndices = 16;
constexpr int kSbrStopSeriesLength = 13;

// kSbrStartOffsets[class][bs_start_freq]: the start band less its lowest value.
extern const int kSbrStartOffsets[kSbrRateClasses][kSbrStartIndices];
