/*
 * Chooses block size, frame size, delay and call counts by object type; the handle overload looks
 * the type up and defers to the other.
 */
#include "host/frame_timing.h"

namespace host {

FrameTiming frameTiming(unsigned objectType) {
    if (objectType == NUBOENC_HE_AAC_V2)
        return {NUBOENC_FRAME_LENGTH, NUBOENC_HE_FRAME_LENGTH, NUBOENC_HE_V2_DELAY,
                NUBOENC_HE_LEADING_CALLS, 0};
    if (objectType == NUBOENC_HE_AAC)
        return {NUBOENC_FRAME_LENGTH, NUBOENC_HE_FRAME_LENGTH, NUBOENC_HE_DELAY,
                NUBOENC_HE_LEADING_CALLS, 0};
    // Any other object type lands here, unknown values included; none is refused.
    return {NUBOENC_FRAME_LENGTH, NUBOENC_FRAME_LENGTH, NUBOENC_DELAY, NUBOENC_LEADING_CALLS,
            NUBOENC_FLUSH_CALLS};
}

FrameTiming frameTiming(nuboEncHandle handle) {
    // Reads the type current at this moment, so configure the instance first.
    return frameTiming(nuboEncGetCurrentConfiguration(handle)->objectType);
}

} // namespace host
