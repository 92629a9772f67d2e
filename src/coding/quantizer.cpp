// What both engines' quantization shares: the tables of 4/3 powers and of
// the rounding rule with the reconstruction buffers (AACQuantizeInit/End),
// the rounding rule itself, and the two spectrum utilities run before
// quantization: short-window grouping and the energy statistics.
#include "coding/quantizer.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/channel_coder.h"
#include "core/constants.h"
#include "core/portable_math.h"
#include "dsp/quantize_scalar.h"

void quantizeLines(double multiplier, const double *magnitudes, int *quantized, int first, int end,
                   const double *quantAdjust) {
    // The gain search keeps values below 8191; anything else (including NaN)
    // is pinned so that the table stays in reach.
    for (int i = first; i < end; i++)
        quantized[i] = dsp_scalar::quantizeScaledLine(magnitudes[i] * multiplier, quantAdjust);
}

extern "C" void AACQuantizeInit(ChannelCoder *coders, int channelCount, QuantizerTables *tables) {
    tables->pow43 = static_cast<double *>(std::malloc(kQuantTableSize * sizeof(double)));
    tables->quantAdjust = static_cast<double *>(std::malloc(kQuantTableSize * sizeof(double)));
    if (tables->pow43 != nullptr && tables->quantAdjust != nullptr) {
        tables->pow43[0] = 0.0;
        for (int i = 1; i < kQuantTableSize; i++) tables->pow43[i] = portablePowFourThirds(i);
        tables->quantAdjust[0] = 0.0;
        for (int j = 1; j < kQuantTableSize; j++)
            tables->quantAdjust[j] =
                j - 0.5 - portablePowThreeQuarters((tables->pow43[j - 1] + tables->pow43[j]) * 0.5);
    }
    for (int i = 0; i < channelCount; i++)
        coders[i].requantized = static_cast<double *>(std::calloc(kBlockLength, sizeof(double)));
}

extern "C" void AACQuantizeEnd(ChannelCoder *coders, int channelCount, QuantizerTables *tables) {
    std::free(tables->pow43);
    std::free(tables->quantAdjust);
    tables->pow43 = nullptr;
    tables->quantAdjust = nullptr;
    for (int i = 0; i < channelCount; i++) {
        std::free(coders[i].requantized);
        coders[i].requantized = nullptr;
    }
}

extern "C" void CalcAvgEnrg(ChannelCoder *coder, const double *spectrum) {
    int n =
        coder->bandCount >= 0 && coder->bandCount < 250 ? coder->bandOffsets[coder->bandCount] : 0;
    if (n > kBlockLength) n = kBlockLength;
    // Zero lines add +0 to the sum, which leaves it as it is; only the last
    // non-zero line is tracked, without a branch.
    double energy = 0.0;
    int last = -1;
    for (int i = 0; i < n; i++) {
        energy += spectrum[i] * spectrum[i];
        last = spectrum[i] != 0.0 ? i : last;
    }
    coder->activeLines = last + 1 > 1 ? last + 1 : 1;
    coder->avgEnergy = energy / coder->activeLines;
}

extern "C" int SortForGrouping(ChannelCoder *coder, PsyChannelState * /*psy*/,
                               ChannelElement * /*element*/, const int *shortWidths,
                               double *spectrum) {
    // Only the eight windows of a short block are interleaved.
    if (coder->blockType != EIGHT_SHORT_SEQUENCE) return 0;
    int bands = coder->maxSfb;
    if (bands < 0) bands = 0;
    if (bands > 15) bands = 15; // no short-window table has more bands
    int groups = coder->groupCount;
    if (groups < 0) groups = 0;
    if (groups > 8) groups = 8;

    // Offsets of the bands within one window.
    int windowOffsets[16];
    windowOffsets[0] = 0;
    for (int b = 0; b < bands; b++) windowOffsets[b + 1] = windowOffsets[b] + shortWidths[b];

    double grouped[kBlockLength] = {};
    int out = 0;
    int windowBase = 0;
    for (int g = 0; g < groups; g++) {
        const int windows = coder->groupLengths[g];
        for (int b = 0; b < bands; b++) {
            for (int k = 0; k < windows; k++) {
                const int from = windowBase + windowOffsets[b] + 128 * k;
                for (int i = 0; i < shortWidths[b]; i++) {
                    // Both ends stay inside the 1024 lines for any band layout.
                    if (out < kBlockLength && from + i >= 0 && from + i < kBlockLength)
                        grouped[out] = spectrum[from + i];
                    out++;
                }
            }
        }
        windowBase += 128 * windows;
    }
    std::memcpy(spectrum, grouped, sizeof grouped);

    // Offsets of the bands of every group, group after group.
    int index = 0;
    coder->bandOffsets[0] = 0;
    for (int g = 0; g < groups; g++) {
        for (int b = 0; b < bands; b++) {
            coder->bandOffsets[index + 1] =
                coder->bandOffsets[index] + shortWidths[b] * coder->groupLengths[g];
            index++;
        }
    }
    coder->bandCount = groups * bands;
    return 0;
}
