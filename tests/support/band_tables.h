// Scalefactor band layout at 44100 and 48000 Hz, written out from the
// standard's tables independently of the encoder's rate table, for tests
// that lay out a channel's bands themselves.
#pragma once

namespace testbands {

// Long blocks: 49 bands over 1024 lines; [49] ends the last band.
inline constexpr int kLongBands44k = 49;
inline constexpr int kLongOffsets44k[kLongBands44k + 1] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,  64,  72,  80,  88,
    96,  108, 120, 132, 144, 160, 176, 196, 216, 240, 264, 292, 320, 352, 384, 416, 448,
    480, 512, 544, 576, 608, 640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};

// One short window: 14 bands over 128 lines.
inline constexpr int kShortBands44k = 14;
inline constexpr int kShortOffsets44k[kShortBands44k + 1] = {0,  4,  8,  12, 16, 20,  28, 36,
                                                             44, 56, 68, 80, 96, 112, 128};
inline constexpr int kShortWidths44k[kShortBands44k] = {4, 4,  4,  4,  4,  8,  8,
                                                        8, 12, 12, 12, 16, 16, 16};

} // namespace testbands
