#include "support/encoder_internals.h"

#include "core/encoder_instance.h"

namespace testenc {

double steeredQuality(nuboEncHandle h) {
    return h->quantTables.quality;
}

} // namespace testenc
