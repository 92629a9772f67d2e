// Cost of the DSP kernels in every variant this build holds and this
// processor runs: the passes of a 512-point complex FFT (the long MDCT's),
// the split of a 256-point real FFT (the psychoacoustic model's) and the
// MDCT's 512-line rotation.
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

void registerAll() {
    DspKernels variants[16];
    const int count = dspAvailableVariants(variants, 16);
    for (int v = 0; v < count; v++) {
        const std::string name = variants[v].name;
        benchmark::RegisterBenchmark(("BM_FftPasses512/" + name).c_str(), fftPasses, variants[v]);
        benchmark::RegisterBenchmark(("BM_RealSplit256/" + name).c_str(), realSplit, variants[v]);
        benchmark::RegisterBenchmark(("BM_MdctRotation512/" + name).c_str(), rotation, variants[v]);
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
