// Mid/side stereo coding of channel pairs.
#pragma once

#include "nuboenc.h"
