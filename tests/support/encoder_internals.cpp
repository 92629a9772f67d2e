/*
 * Goes straight to the instance's own records, so the handle must be an open one.
 */
#include "support/encoder_internals.h"

#include "core/encoder_instance.h"
#include "engine/perceptual/perceptual_engine.h"

namespace testenc {

double steeredQuality(nuboEncHandle h) {
    return h->quantTables.quality;
}

void setFramePadding(nuboEncHandle h, bool on) {
    h->perceptual->padsToRate = on;
}

} // namespace testenc
