// The masking model of the perceptual coding engine: from the MDCT spectrum of
// one block, the energy each scale-factor band holds and the noise energy the
// ear will not hear in it (the masking threshold), and how tonal each band
// is.
#pragma once

// Bands of one block length as the model sees them.
constexpr int kMaskingMaxLongBands = 51;
constexpr int kMaskingMaxShortBands = 15;
constexpr int kMaskingWindows = 8;

struct MaskingLayout {
    int bandCount;
    int offsets[kMaskingMaxLongBands + 1];
    double bark[kMaskingMaxLongBands];     // critical-band rate at the band's centre
    double lowness[kMaskingMaxLongBands];  // 1 at 0 Bark falling to 0 at 24 Bark
    double quietest[kMaskingMaxLongBands]; // threshold in quiet, as band energy
    double spreading[kMaskingMaxLongBands][kMaskingMaxLongBands]; // [maskee][masker], linear
};

// Per-instance tables, built once for the sampling rate.
struct MaskingTables {
    MaskingLayout longBlock;
    MaskingLayout shortBlock;
    // Low bands carry the fundamentals that noise there uncovers first: their
    // masking offset grows by up to this much (dB) towards 0 Bark. The more
    // bits there are, the more of them it pays to spend low.
    double lowBandEmphasis;
    // A long block's threshold stays below this multiple of the previous
    // long block's (pre-echo control).
    double preEchoRise;
};

// What the model remembers of a channel between blocks.
struct MaskingHistory {
    double longThreshold[kMaskingMaxLongBands]; // last long block's thresholds
    int valid;                                  // longThreshold holds a long block
};

// Result for one block: windows x bands (one window for a long block).
struct MaskingResult {
    int windows;
    int bandCount;
    double energy[kMaskingWindows][kMaskingMaxLongBands];
    double threshold[kMaskingWindows][kMaskingMaxLongBands];
    double tonality[kMaskingWindows][kMaskingMaxLongBands]; // 0 noise-like .. 1 tonal
};

// Builds the tables for a sampling rate and its band widths (with the
// emphasis of low bands that suits a rate of 48 kbit/s per channel and more).
void buildMaskingTables(MaskingTables *tables, int sampleRate, const int *longWidths,
                        int longBandCount, const int *shortWidths, int shortBandCount);
// The emphasis of low bands for a rate per channel: less at low rates,
// where the bits are better spread over the band.
double lowBandEmphasisFor(double bitRatePerChannel);
// The pre-echo control's rise for a core under band replication, or for a
// stream without.
double preEchoRiseFor(bool replicationCore);

// Thresholds of one block of 1024 lines (eight windows of 128 lines one after
// another when shortBlock is set).
void computeMasking(const MaskingTables *tables, MaskingHistory *history, const double *spectrum,
                    bool shortBlock, MaskingResult *result);
