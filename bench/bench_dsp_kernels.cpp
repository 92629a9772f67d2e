// Cost of the DSP kernels in every variant this build holds and this
// processor runs: the passes of a 512-point complex FFT (the long MDCT's),
// the split of a 256-point real FFT (the psychoacoustic model's) and the
// MDCT's 512-line rotation, and the filters of the high-efficiency front
// end (a QMF analysis slot's kernels, the half-band decimator's phases).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "analysis/fft.h"
#include "dsp/dsp_kernels.h"

namespace {

std::vector<double> ramp(int n, double step) {
    std::vector<double> v(n);
    for (int i = 0; i < n; i++) v[i] = 0.001 * ((i * 37) % 101) + step;
    return v;
}

// The radix-2 and radix-4 passes of a 512-point FFT (no bit reversal).
void fftPasses(benchmark::State &state, DspKernels kernels) {
    FftTables tables{};
    fft_initialize(&tables);
    const std::vector<double> re0 = ramp(512, 0.5), im0 = ramp(512, -0.25);
    std::vector<double> re(512), im(512);
    for (auto _ : state) {
        // The same input every time (the copy is part of the figure), so
        // the values neither grow nor sink into subnormals.
        std::copy(re0.begin(), re0.end(), re.begin());
        std::copy(im0.begin(), im0.end(), im.begin());
        kernels.fftRadix2Pass(re.data(), im.data(), 512);
        const double *tw = fftPassTwiddles(&tables, 9);
        for (int m = 2; m <= 128; m *= 4) {
            kernels.fftRadix4Pass(re.data(), im.data(), 512, m, tw);
            tw += 6 * m;
        }
        benchmark::DoNotOptimize(re.data());
    }
    fft_terminate(&tables);
}

void realSplit(benchmark::State &state, DspKernels kernels) {
    FftTables tables{};
    fft_initialize(&tables);
    const std::vector<double> zr = ramp(128, 1.0), zi = ramp(128, 2.0);
    std::vector<double> x(256);
    for (auto _ : state) {
        kernels.fftRealSplit(zr.data(), zi.data(), fftRealTwiddles(&tables, 8), x.data(), 256);
        benchmark::DoNotOptimize(x.data());
    }
    fft_terminate(&tables);
}

void rotation(benchmark::State &state, DspKernels kernels) {
    FftTables tables{};
    fft_initialize(&tables);
    const double *c = fftMdctTwiddles(&tables, 9), *s = c + 512;
    std::vector<double> re = ramp(512, 0.5), im = ramp(512, -0.25);
    for (auto _ : state) {
        kernels.complexMultiply(re.data(), im.data(), c, s, 512);
        kernels.complexMultiplyConjugate(re.data(), im.data(), c, s, 512);
        benchmark::DoNotOptimize(re.data());
    }
    fft_terminate(&tables);
}

// One slot of the QMF analysis's kernels (the FFT between them aside): the
// 640-sample fold, the gathered rotation of 64 pairs in bit-reversed order
// and the combination of 64 bands with their mirrors.
void qmfSlot(benchmark::State &state, DspKernels kernels) {
    const std::vector<double> window = ramp(640, 0.1), samples = ramp(640, -0.3);
    const std::vector<double> pr = ramp(64, 0.2), pi = ramp(64, 0.4);
    std::vector<int32_t> tap(64);
    for (int m = 0; m < 64; m++) {
        int reversed = 0;
        for (int bit = 0; bit < 6; bit++) reversed = (reversed << 1) | ((m >> bit) & 1);
        tap[reversed] = 127 - 2 * m;
    }
    std::vector<double> folded(128), zr(64), zi(64), re(64), im(64);
    for (auto _ : state) {
        kernels.foldWindow5(window.data(), samples.data(), 128, folded.data());
        kernels.rotateGathered(folded.data(), tap.data(), pr.data(), pi.data(), zi.data(),
                               zr.data(), 64);
        kernels.combineMirrored(zi.data(), zr.data(), pr.data(), pi.data(), pi.data(), pr.data(),
                                re.data(), im.data(), 64);
        benchmark::DoNotOptimize(re.data());
        benchmark::DoNotOptimize(im.data());
    }
}

// The half-band decimator's 32 pairs for a chunk of 256 outputs.
void halfBand(benchmark::State &state, DspKernels kernels) {
    const std::vector<double> taps = ramp(65, 0.01), even = ramp(320, 0.5), odd = ramp(319, -0.5);
    std::vector<double> out(256);
    for (auto _ : state) {
        kernels.halfBandPhases(taps.data(), even.data(), odd.data(), 32, 256, out.data());
        benchmark::DoNotOptimize(out.data());
    }
}

void registerAll() {
    DspKernels variants[16];
    const int count = dspAvailableVariants(variants, 16);
    for (int v = 0; v < count; v++) {
        const std::string name = variants[v].name;
        benchmark::RegisterBenchmark(("BM_FftPasses512/" + name).c_str(), fftPasses, variants[v]);
        benchmark::RegisterBenchmark(("BM_RealSplit256/" + name).c_str(), realSplit, variants[v]);
        benchmark::RegisterBenchmark(("BM_MdctRotation512/" + name).c_str(), rotation, variants[v]);
        benchmark::RegisterBenchmark(("BM_QmfSlot/" + name).c_str(), qmfSlot, variants[v]);
        benchmark::RegisterBenchmark(("BM_HalfBand256/" + name).c_str(), halfBand, variants[v]);
    }
}

} // namespace

int main(int argc, char **argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
