// What the test support reads from inside an encoder instance, beyond the
// public interface: kept to this one function, so that a change of the
// instance's records is mended here alone.
#pragma once

#include "nuboenc.h"

namespace testenc {

// The classic engine's quality factor as the rate steering left it.
double steeredQuality(nuboEncHandle h);

} // namespace testenc
