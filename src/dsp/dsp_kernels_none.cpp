// Stand-in for the vector variants in a build without Highway: there are
// none, and the portable table is used.
#include "dsp/dsp_kernels_vector.h"

bool bestVectorDspKernels(DspKernels *) { return false; }

int vectorDspVariants(DspKernels *, int) { return 0; }
