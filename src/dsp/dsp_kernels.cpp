// Chooses the kernel table once per process: the best vector variant this
// processor runs, or the portable one.
#include "dsp/dsp_kernels.h"

#include "dsp/dsp_kernels_portable.h"
#include "dsp/dsp_kernels_vector.h"

namespace {

DspKernels chooseKernels() {
    DspKernels kernels{};
    if (bestVectorDspKernels(&kernels)) return kernels;
    return portableDspKernels();
}

} // namespace

const DspKernels &dspKernels() {
    // A function-local static is initialised once, even with threads racing.
    static const DspKernels kernels = chooseKernels();
    return kernels;
}

int dspAvailableVariants(DspKernels *out, int capacity) {
    if (capacity <= 0) return 0;
    out[0] = portableDspKernels();
    return 1 + vectorDspVariants(out + 1, capacity - 1);
}
