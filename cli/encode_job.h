// Encoding one input into one output.
#pragma once

#include <cstdint>
#include <string>

#include "frame_sink.h"
#include "options.h"
#include "progress.h"

namespace cli {

struct Job {
    enum class Source { File, Demo };
    enum class Container { Mp4, Adts };
    Source source = Source::File;
    std::string input;  // path, or "-" for standard input
    std::string output; // path, or "-" for standard output
    Container container = Container::Mp4;
    std::string muxer; // libavformat muxer for MP4 output
    // The output is an existing character device or FIFO (such as
    // /dev/null): ADTS written straight to it, without a temporary file.
    bool direct = false;
    // Threads to code this input on, cut into segments (-j with one input);
    // 1 codes it on one thread.
    unsigned threads = 1;
};

struct JobResult {
    bool ok = false;
    double seconds = 0.0; // audio encoded
    uint64_t bytes = 0;   // coded audio bytes
    double elapsed = 0.0; // wall time
};

// Encodes `job`, reporting progress, notes and errors through `progress`.
JobResult runJob(const Job &job, const Options &options, const CoverArt *cover, Progress &progress);

// Chooses the container and muxer from the output's extension (ADTS for a
// device or FIFO); returns false for an extension nuboenc does not write.
bool containerFor(const std::string &output, Job &job);

} // namespace cli
