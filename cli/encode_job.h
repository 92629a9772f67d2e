// Encoding one input into one output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame_sink.h"
#include "options.h"
#include "progress.h"

namespace cli {

struct Job {
    enum class Source { File, Demo };
    using Container = cli::Container;
    Source source = Source::File;
    std::string input;  // path, or "-" for standard input
    std::string output; // path, or "-" for standard output
    Container container = Container::Mp4;
    std::string muxer; // libavformat muxer for MP4 output
    // The output is an existing character device or FIFO (such as
    // /dev/null): a stream (ADTS unless --format says otherwise) written
    // straight to it, without a temporary file.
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

// "MP4", "ADTS", "LOAS", "LATM".
const char *containerName(Container container);
// The extension of outputs nuboenc names itself: ".m4a", ".aac", ".loas",
// ".latm".
const char *containerExtension(Container container);

// Chooses the container (`format` when given, else from the output's
// extension; ADTS for standard output and a device or FIFO) and the muxer
// of MP4 output. Returns why nuboenc cannot write the output (an extension
// it does not write, MP4 to a stream), or an empty text.
std::string containerFor(const std::string &output, const std::optional<Container> &format,
                         Job &job);

} // namespace cli
