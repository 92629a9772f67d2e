// What the test support reads from inside an encoder instance, beyond the
// public interface: kept to these functions, so that a change of the
// instance's records is mended here alone.
#pragma once

#include "nuboenc.h"

namespace testenc {

// The classic engine's quality factor as the rate steering left it.
double steeredQuality(nuboEncHandle h);
// Whether the perceptual engine pads the frames that would overflow its bit
// reservoir (it does after every configuration): a stream coded without
// padding is the reference that a padded one must decode like.
void setFramePadding(nuboEncHandle h, bool on);

} // namespace testenc
