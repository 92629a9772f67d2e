// Cost of quantizing one channel (AACQuantize: noise targets, gain search,
// codebook choice and codewords) for a long and a short block of a
// music-like spectrum at quality 100.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "coding/huffman.h"
#include "coding/quantizer.h"
#include "core/channel_coder.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Fifty edges bound 49 bands: band b covers lines kLongOffsets[b] up to, but not including,
// kLongOffsets[b + 1], and the last edge closes the 1024 lines.
const int kLongOffsets[50] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                              64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                              240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                              640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
// These edges are the running sums of kShortWidths, so the two tables must change together.
const int kShortOffsets[15] = {0, 4, 8, 12, 16, 20, 28, 36, 44, 56, 68, 80, 96, 112, 128};
const int kShortWidths[14] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16};

// Sine-window MDCT from its definition (set-up only).
std::vector<double> mdct(const double *z, int n) {
    // The phase offset of the transform: 512.5 for n = 2048 and 64.5 for n = 256.
    const double n0 = (n / 2 + 1) / 2.0;
    std::vector<double> out(n / 2);
    // The direct double sum costs n * n / 2 terms, about two million for a long block, which is
    // why it stays out of the timed loop.
    for (int k = 0; k < n / 2; k++) {
        double sum = 0.0;
        for (int i = 0; i < n; i++)
            sum +=
                z[i] * std::sin(kPi * (i + 0.5) / n) * std::cos(2 * kPi / n * (i + n0) * (k + 0.5));
        out[k] = 2.0 * sum;
    }
    return out;
}

// Harmonic tones over low-passed noise on the 16-bit scale, with a burst for
// the short block.
std::vector<double> signal(bool attack) {
    std::vector<double> s(2048);
    uint32_t state = 12345;
    double lowpassed = 0.0;
    for (int i = 0; i < 2048; i++) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / (1u << 23) - 1.0;
        // A one-pole low-pass with unit gain at zero frequency; it concentrates the noise in the
        // low bands.
        lowpassed = 0.9 * lowpassed + 0.1 * noise;
        double v = 3000.0 * lowpassed + 40.0 * noise;
        for (int h = 1; h <= 4; h++) {
            v += 5000.0 / h * std::sin(2 * kPi * 440.0 * h * i / 44100.0);
            v += 1500.0 / h * std::sin(2 * kPi * 1234.5 * h * i / 44100.0);
        }
        // Samples 1000 to 1099 fall into short windows 3, 4 and 5, which start at 832, 960 and
        // 1088, so the other five see no burst.
        if (attack && i >= 1000 && i < 1100) v += 12000.0 * noise;
        s[i] = v;
    }
    return s;
}

struct Channel {
    ChannelCoder *coder;
    QuantizerTables tables = {};
    std::vector<double> spectrum;
    int bandCount;

    explicit Channel(bool shortBlock) {
        // Zero-filled, so the coder fields not set below start at zero.
        coder = static_cast<ChannelCoder *>(std::calloc(1, sizeof(ChannelCoder)));
        AACQuantizeInit(coder, 1, &tables);
        HuffmanInit(coder, 1);
        // Set after AACQuantizeInit, which is handed the same tables, so that initialization
        // cannot replace it.
        tables.quality = 100.0;
        coder->groupCount = 1;
        const std::vector<double> s = signal(shortBlock);
        if (!shortBlock) {
            coder->blockType = ONLY_LONG_SEQUENCE;
            coder->groupLengths[0] = 1;
            coder->maxSfb = coder->bandCount = 49;
            for (int b = 0; b < 50; b++) coder->bandOffsets[b] = kLongOffsets[b];
            spectrum = mdct(s.data(), 2048);
        } else {
            coder->blockType = EIGHT_SHORT_SEQUENCE;
            // All eight windows form a single group, in line with the group count of 1 above.
            coder->groupLengths[0] = 8;
            coder->maxSfb = coder->bandCount = 14;
            for (int b = 0; b < 15; b++) coder->bandOffsets[b] = kShortOffsets[b];
            for (int w = 0; w < 8; w++) {
                // Windows of 256 samples advance by 128, the last covering 1344 to 1599. Each adds
                // 128 lines, so the spectrum again holds 1024.
                const std::vector<double> x = mdct(&s[448 + 128 * w], 256);
                spectrum.insert(spectrum.end(), x.begin(), x.end());
            }
            SortForGrouping(coder, nullptr, nullptr, kShortWidths, spectrum.data());
        }
        CalcAvgEnrg(coder, spectrum.data());
        // Kept after the preparation calls, which receive the coder, because quantizeBlock
        // restores this count before every run.
        bandCount = coder->bandCount;
    }
    ~Channel() {
        AACQuantizeEnd(coder, 1, &tables);
        HuffmanEnd(coder, 1);
        std::free(coder);
    }
};

// The channel is built before the loop, so signal, transform and grouping are not timed.
void quantizeBlock(benchmark::State &state, bool shortBlock) {
    Channel ch(shortBlock);
    for (auto _ : state) {
        // AACQuantize trims the band count to the last coded band.
        ch.coder->bandCount = ch.coder->maxSfb = ch.bandCount;
        AACQuantize(ch.coder, nullptr, nullptr, nullptr, 0, ch.spectrum.data(), &ch.tables);
        benchmark::DoNotOptimize(ch.coder->codewordCount);
    }
    // The count comes from the last iteration; a change in it means that the amount of coded work
    // differs, not just its speed.
    state.counters["codewords"] = ch.coder->codewordCount;
}

void BM_AACQuantizeLongBlock(benchmark::State &state) {
    quantizeBlock(state, false);
}
void BM_AACQuantizeShortBlock(benchmark::State &state) {
    quantizeBlock(state, true);
}

BENCHMARK(BM_AACQuantizeLongBlock)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AACQuantizeShortBlock)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
