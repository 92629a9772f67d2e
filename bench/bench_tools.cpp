// Cost of the spectral tools per long block and channel: the long-term
// prediction search (and its FFT correlation) and the backward-adaptive
// predictor, plus TNS for scale.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/encoder_instance.h"
#include "dsp/cross_correlation.h"
#include "tools/ltp_lag_search.h"

namespace {

const int kLong44k[] = {0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  48,  56,
                        64,  72,  80,  88,  96,  108, 120, 132, 144, 160, 176, 196, 216,
                        240, 264, 292, 320, 352, 384, 416, 448, 480, 512, 544, 576, 608,
                        640, 672, 704, 736, 768, 800, 832, 864, 896, 928, 1024};
constexpr int kBands = 49;

// Two tones over noise on the 16-bit scale.
std::vector<double> testSignal(int length, uint32_t seed) {
    std::vector<double> x(length);
    uint32_t state = seed;
    for (int i = 0; i < length; i++) {
        state = state * 1664525u + 1013904223u;
        const double noise = static_cast<double>(state >> 8) / (1u << 23) - 1.0;
        x[i] = 8000.0 * std::sin(0.0627 * i) + 3000.0 * std::sin(0.91 * i) + 500.0 * noise;
    }
    return x;
}

struct Instance {
    EncoderInstance *inst;
    Instance() {
        inst = static_cast<EncoderInstance *>(std::calloc(1, sizeof(EncoderInstance)));
        inst->channelCount = 1;
        inst->sampleRate = 44100;
        inst->sampleRateIndex = 4;
        inst->config.objectType = NUBOENC_LTP;
        fft_initialize(&inst->fftTables);
        FilterBankInit(inst);
        TnsInit(inst);
        LtpInit(inst);
        PredInit(inst);
        ChannelCoder &c = inst->coders[0];
        c.bandCount = c.maxSfb = kBands;
        for (int b = 0; b <= kBands; b++) c.bandOffsets[b] = kLong44k[b];
        inst->elements[0].present = 1;
    }
    ~Instance() {
        LtpEnd(inst);
        FilterBankEnd(inst);
        fft_terminate(&inst->fftTables);
        std::free(inst);
    }
};

// One LtpEncode call on a long block whose history holds the same signal, as
// after a few coded frames: the search over all 2048 lags, the transform of
// the prediction and the band decision.
void BM_LtpEncode(benchmark::State &state) {
    Instance in;
    EncoderInstance *inst = in.inst;
    ChannelCoder &c = inst->coders[0];
    const std::vector<double> signal = testSignal(5 * 1024, 3);
    for (int i = 0; i < 3072; i++) c.ltp.history[i] = signal[i] / 512.0;
    const double *frame = signal.data() + 2048;
    std::vector<double> spectrum(2048), work(2048);
    std::vector<double> overlap(frame, frame + 1024);
    FilterBank(inst, &c, frame + 1024, spectrum.data(), overlap.data(), 0);
    for (auto _ : state) {
        work = spectrum;
        benchmark::DoNotOptimize(LtpEncode(inst, &c, &c.ltp, nullptr, work.data(), frame));
        benchmark::ClobberMemory();
    }
    state.SetLabel(c.ltp.ltpDataPresent ? "prediction used" : "prediction not used");
}
BENCHMARK(BM_LtpEncode)->Unit(benchmark::kMicrosecond);

// The lag search alone. Argument 0: the history of BM_LtpEncode. Argument 1:
// the history falls by 260 dB after its first 1600 samples and the frame
// repeats the quiet part, so that the error bounds of the FFT estimates
// cannot rule out the quiet windows and those lags are summed directly (the
// search's slowest case).
void BM_LtpSearchLag(benchmark::State &state) {
    LtpLagSearch *search = ltpLagSearchCreate();
    const std::vector<double> signal = testSignal(5 * 1024, 3);
    std::vector<double> history(signal.begin(), signal.begin() + 3072);
    for (double &h : history) h /= 512.0;
    std::vector<double> frame(signal.begin() + 2048, signal.begin() + 4096);
    if (state.range(0) == 1) {
        for (int i = 1600; i < 3072; i++) history[i] *= 1e-13;
        for (int j = 0; j < 2048; j++) frame[j] = j < 1324 ? 512.0 * history[1748 + j] : 0.0;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(ltpSearchLag(search, history.data(), frame.data()));
        benchmark::ClobberMemory();
    }
    state.counters["summed directly"] = ltpLagsSummedDirectly(search);
    ltpLagSearchDestroy(search);
}
BENCHMARK(BM_LtpSearchLag)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The lag search's FFT correlation alone: 2048 frame samples against 3072
// history samples over 2049 lags, on 4096-point transforms.
void BM_LtpCrossCorrelation(benchmark::State &state) {
    CrossCorrelator *correlator = crossCorrelatorCreate(12);
    const std::vector<double> signal = testSignal(5 * 1024, 3);
    std::vector<double> r(2049);
    for (auto _ : state) {
        crossCorrelate(correlator, signal.data() + 2048, 2048, signal.data(), 3072, r.data(),
                       2049);
        benchmark::DoNotOptimize(r.data());
        benchmark::ClobberMemory();
    }
    crossCorrelatorDestroy(correlator);
}
BENCHMARK(BM_LtpCrossCorrelation)->Unit(benchmark::kMicrosecond);

// One PredCalcPrediction call on a long block after the predictors have
// adapted: update, coefficients and prediction of all 1024 lines and the
// band decision.
void BM_PredCalcPrediction(benchmark::State &state) {
    Instance in;
    EncoderInstance *inst = in.inst;
    std::vector<double> requantized(1024, 0.0);
    int widths[51] = {0};
    for (int b = 0; b < kBands; b++) widths[b] = kLong44k[b + 1] - kLong44k[b];
    std::vector<double> spectrum(1024);
    int frame = 0;
    auto next = [&]() {
        for (int k = 0; k < 1024; k++)
            spectrum[k] = 2000.0 * std::cos(0.9 * frame + 0.37 * k) * (k < 400 ? 1 : 0.01);
        frame++;
    };
    for (int t = 0; t < 30; t++) {
        next();
        PredCalcPrediction(spectrum.data(), requantized.data(), ONLY_LONG_SEQUENCE, 40, widths,
                           inst->coders, inst->elements, 0);
        std::memcpy(requantized.data(), spectrum.data(), sizeof(double) * 1024);
    }
    for (auto _ : state) {
        next();
        PredCalcPrediction(spectrum.data(), requantized.data(), ONLY_LONG_SEQUENCE, 40, widths,
                           inst->coders, inst->elements, 0);
        std::memcpy(requantized.data(), spectrum.data(), sizeof(double) * 1024);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PredCalcPrediction)->Unit(benchmark::kMicrosecond);

// TNS estimation and filtering of one long block (a click).
void BM_TnsEncode(benchmark::State &state) {
    Instance in;
    TnsState &tns = in.inst->coders[0].tns;
    std::vector<double> click(1024), work(1024);
    for (int k = 0; k < 1024; k++) click[k] = 1000.0 * std::cos(0.7 * (k + 0.5));
    for (auto _ : state) {
        work = click;
        TnsEncode(&tns, kBands, kBands, ONLY_LONG_SEQUENCE, kLong44k, work.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TnsEncode)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
