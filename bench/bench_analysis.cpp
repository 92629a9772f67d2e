// Cost of the analysis stages: one long MDCT frame, one inverse, one
// psychoacoustic analysis of a block, per channel, and the FFTs under them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "analysis/fft.h"
#include "analysis/filter_bank.h"
#include "analysis/qmf_analysis.h"
#include "sbr/half_band_decimator.h"
#include "core/encoder_instance.h"

namespace {

// A block of two tones over noise on the 16-bit scale.
std::vector<double> testBlock(uint32_t seed) {
    std::vector<double> block(1024);
    uint32_t state = seed;
    for (int i = 0; i < 1024; i++) {
        // Unsigned arithmetic wraps modulo 2^32, so a given seed yields the same block on every
        // run.
        state = state * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 0 to 2^24 - 1, which maps to [-1, 1): a shifted state of
        // 12582912 gives 1.5 - 1 = 0.5.
        const double noise = static_cast<double>(state >> 8) / (1u << 23) - 1.0;
        block[i] = 8000.0 * std::sin(0.0627 * i) + 3000.0 * std::sin(0.91 * i) + 500.0 * noise;
    }
    return block;
}

// The first 14 widths add up to 128 lines (5 * 4 + 3 * 8 + 3 * 12 + 3 * 16), an eighth of the
// 1024-sample block. The closing 0 lies outside the band count passed with the table.
const int kShortWidths44k[15] = {4, 4, 4, 4, 4, 8, 8, 8, 12, 12, 12, 16, 16, 16, 0};
constexpr int kShortBands44k = 14;

// Owns one mono 44.1 kHz encoder instance with just the parts these benchmarks need. Each
// benchmark builds its own, outside the timed loop, so no state carries over from one to the next.
// A copy would share the pointer and release it twice.
struct Instance {
    EncoderInstance *inst;
    Instance() {
        // calloc runs no constructors; every field not set below stays zero, including the overlap
        // buffers and the block type.
        inst = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        inst->channelCount = 1;
        inst->sampleRate = 44100;
        fft_initialize(&inst->fftTables);
        psymodel2.initModel(&inst->psyGlobal, inst->psyChannels, 1, 44100, nullptr, 0,
                            kShortWidths44k, kShortBands44k);
        // FilterBankInit receives only the instance, so the channel count and rate are stored in
        // it beforehand.
        FilterBankInit(inst);
    }
    ~Instance() {
        psymodel2.endModel(&inst->psyGlobal, inst->psyChannels, 1);
        FilterBankEnd(inst);
        fft_terminate(&inst->fftTables);
        // The memory goes last, because the three calls above still work on members inside it.
        std::free(inst);
    }
};

void BM_FilterBankLong(benchmark::State &state) {
    Instance fixture;
    EncoderInstance *inst = fixture.inst;
    const std::vector<double> block = testBlock(1);
    inst->coders[0].blockType = static_cast<int>(state.range(0));
    for (auto _ : state) {
        FilterBank(inst, &inst->coders[0], block.data(), inst->spectrum[0], inst->overlap[0], 0);
        benchmark::DoNotOptimize(inst->spectrum[0][5]);
    }
}
// Despite the name, the second argument times the eight-short-block path on the same input.
BENCHMARK(BM_FilterBankLong)->Arg(ONLY_LONG_SEQUENCE)->Arg(EIGHT_SHORT_SEQUENCE);

void BM_IFilterBankLong(benchmark::State &state) {
    Instance fixture;
    EncoderInstance *inst = fixture.inst;
    const std::vector<double> block = testBlock(2);
    inst->coders[0].blockType = static_cast<int>(state.range(0));
    // One untimed forward transform gives the inverse a real spectrum, coded with the same block
    // type.
    FilterBank(inst, &inst->coders[0], block.data(), inst->spectrum[0], inst->overlap[0], 0);
    std::vector<double> time(1024), overlap(1024, 0.0);
    for (auto _ : state) {
        IFilterBank(inst, &inst->coders[0], inst->spectrum[0], time.data(), overlap.data(), 0);
        benchmark::DoNotOptimize(time[5]);
    }
}
BENCHMARK(BM_IFilterBankLong)->Arg(ONLY_LONG_SEQUENCE)->Arg(EIGHT_SHORT_SEQUENCE);

// The exported transforms at the sizes the encoder uses: the long MDCT's
// 512-point complex FFT and the psychoacoustic model's 256-point real FFT.
void BM_Fft512(benchmark::State &state) {
    Instance fixture;
    // The first half of the block becomes the real part and the second half the imaginary part.
    // block must be declared first, since the other two are initialised from it.
    std::vector<double> block = testBlock(4), re(block.begin(), block.begin() + 512),
                        im(block.begin() + 512, block.end());
    for (auto _ : state) {
        // The last argument is the base-2 logarithm of the size: 2^9 = 512. The reported time
        // covers this forward transform and the inverse after it.
        fft(&fixture.inst->fftTables, re.data(), im.data(), 9);
        ffti(&fixture.inst->fftTables, re.data(), im.data(), 9);
        benchmark::DoNotOptimize(re.data());
    }
}
BENCHMARK(BM_Fft512);

void BM_Rfft256(benchmark::State &state) {
    Instance fixture;
    const std::vector<double> block = testBlock(5);
    std::vector<double> x(256);
    for (auto _ : state) {
        // rfft works in place, so the input is restored for each pass; this copy is part of the
        // measured time.
        std::copy(block.begin(), block.begin() + 256, x.begin());
        rfft(&fixture.inst->fftTables, x.data(), 8);
        benchmark::DoNotOptimize(x.data());
    }
}
BENCHMARK(BM_Rfft256);

void BM_AnalyseBlock(benchmark::State &state) {
    Instance fixture;
    EncoderInstance *inst = fixture.inst;
    const std::vector<double> block = testBlock(3);
    for (auto _ : state) {
        psymodel2.analyseBlock(&inst->fftTables, &inst->psyGlobal, &inst->psyChannels[0],
                               block.data(), 16000, kShortWidths44k, kShortBands44k);
        benchmark::DoNotOptimize(inst->psyChannels[0].energyHistory->energy[0][0][0]);
    }
}
BENCHMARK(BM_AnalyseBlock);

// The high-efficiency front end's two filters for one frame of one channel
// (2048 input samples): the 32 slots of the QMF analysis and the half-band
// decimator's 1024 outputs.
void BM_QmfAnalyseFrame(benchmark::State &state) {
    // Static storage keeps the tables off the stack; they are rebuilt whenever the library calls
    // this function again.
    static QmfTables tables;
    buildQmfTables(&tables);
    QmfState history;
    resetQmfState(&history);
    const std::vector<double> block = testBlock(6);
    std::vector<double> input(2048);
    // The 1024-sample block is played twice to fill the frame, so input[1500] is block[476].
    for (int i = 0; i < 2048; i++) input[i] = block[i % block.size()];
    static double re[32][kQmfBands], im[32][kQmfBands];
    for (auto _ : state) {
        qmfAnalyse(&tables, &history, input.data(), 32, re, im);
        benchmark::DoNotOptimize(re[31][63]);
    }
}
BENCHMARK(BM_QmfAnalyseFrame);

void BM_DecimateFrame(benchmark::State &state) {
    static HalfBandDecimator decimator;
    // The decimator is static and outlives a call, so it is initialised anew before each
    // measurement.
    initHalfBandDecimator(&decimator);
    const std::vector<double> block = testBlock(7);
    std::vector<double> input(2048), output(1024);
    for (int i = 0; i < 2048; i++) input[i] = block[i % block.size()];
    for (auto _ : state) {
        decimateHalfBand(&decimator, input.data(), 2048, output.data());
        benchmark::DoNotOptimize(output.data());
    }
}
BENCHMARK(BM_DecimateFrame);

} // namespace

// This expands to main, which has to stand outside the unnamed namespace to be the program's entry
// point.
BENCHMARK_MAIN();
