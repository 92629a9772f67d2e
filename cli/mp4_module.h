// MP4 output lives in a module of its own (nuboenc-mp4.so), which links
// libavformat and its many dependencies. The command loads it only when it
// writes MP4, so that ADTS output and quick runs do not pay for loading them.
#pragma once

#include <string>

#include "frame_sink.h"

// The module's file name, looked for beside the executable first, then at
// NUBOENC_MP4_MODULE_PATH relative to it (the installed layout).
constexpr const char *kMp4ModuleName = "nuboenc-mp4.so";

// The function the module exports: a new MP4 sink on fd, or an exception
// saying why there is none.
extern "C" {
typedef cli::FrameSink *(*OpenMp4SinkFunction)(int fd, const cli::Mp4Params *params,
                                               const std::string *name);
}
constexpr const char *kOpenMp4SinkSymbol = "nuboenc_open_mp4_sink";
