// nuboenc: encodes audio files to AAC in MP4, ADTS, LOAS or LATM.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "encode_job.h"
#include "options.h"
#include "output_file.h"
#include "progress.h"
#include "tags.h"

using namespace cli;

namespace {

// A link to a directory counts as one, since stat follows links. A path that cannot be examined
// does not.
bool isDirectory(const std::string &path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string baseName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The input's name with its extension replaced by `extension` (.m4a, or
// that of the --format).
std::string defaultOutputName(const std::string &input, const std::string &extension) {
    const size_t slash = input.find_last_of('/');
    const size_t dot = input.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? input.substr(0, dot) : input) + extension;
}

// Expects a name without directories, as it looks for no slash. A name whose only dot is the first
// character is kept whole.
std::string stripExtension(const std::string &name) {
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Decides every job's output. Returns false (after printing why) for a
// usage error that stops the whole run; per-file problems are left to the
// jobs themselves.
bool planJobs(const Options &o, std::vector<Job> &jobs) {
    const bool demo = o.demo;
    size_t count = o.inputs.size() + (demo ? 1 : 0);
    const bool outputIsDirectory =
        !o.output.empty() && o.output != "-" && (isDirectory(o.output) || o.output.back() == '/');
    if (count > 1 && !o.output.empty() && !outputIsDirectory) {
        std::fprintf(stderr,
                     "nuboenc: -o %s names one output but there are %zu inputs; give a directory\n",
                     o.output.c_str(), count);
        return false;
    }
    if (o.output == "-" && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr,
                     "nuboenc: -o - would write binary %s to the terminal; redirect "
                     "standard output to a file or a pipe, or give -o FILE\n",
                     containerName(o.format.value_or(Container::Adts)));
        return false;
    }
    const std::string extension = containerExtension(o.format.value_or(Container::Mp4));
    if (std::count(o.inputs.begin(), o.inputs.end(), std::string("-")) > 1) {
        std::fprintf(stderr, "nuboenc: standard input can be read only once\n");
        return false;
    }
    auto place = [&](const std::string &name) {
        if (o.output.empty()) return name;
        if (outputIsDirectory) {
            std::string dir = o.output;
            if (dir.back() != '/') dir += '/';
            return dir + baseName(name);
        }
        return o.output;
    };

    if (demo) {
        Job job;
        job.source = Job::Source::Demo;
        job.output = place("demo" + extension);
        jobs.push_back(job);
    }
    for (const std::string &input : o.inputs) {
        Job job;
        job.input = input;
        if (input == "-" && (o.output.empty() || outputIsDirectory)) {
            if (outputIsDirectory) {
                job.output = place("stdin" + extension);
            } else {
                std::fprintf(stderr,
                             "nuboenc: reading standard input needs -o FILE (or -o - for ADTS)\n");
                return false;
            }
        } else if (outputIsDirectory) {
            job.output = place(stripExtension(baseName(input)) + extension);
        } else {
            job.output = o.output.empty() ? defaultOutputName(input, extension) : o.output;
        }
        jobs.push_back(job);
    }
    for (Job &job : jobs) {
        const std::string problem = containerFor(job.output, o.format, job);
        if (!problem.empty()) {
            std::fprintf(stderr, "nuboenc: -o %s: %s\n", job.output.c_str(), problem.c_str());
            return false;
        }
    }
    return true;
}

// The file a path names: device and inode where it exists, else the
// canonical path of its directory with its name.
std::string fileIdentity(const std::string &path) {
    // An existing file is known by device and inode, which also catches hard and symbolic links.
    // The "inode" and "path" prefixes keep the two kinds of key apart.
    struct stat st {};
    if (stat(path.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    // Only the directory is resolved, since the file itself does not exist yet. From /music,
    // "a.m4a" and "./a.m4a" both become "path /music/a.m4a".
    char *real = realpath(dir.c_str(), nullptr);
    if (!real) return "path " + path;
    std::string canonical = real;
    // realpath allocated this string with malloc because it was given a null buffer, so it has to
    // go back through free.
    std::free(real);
    return "path " + canonical + "/" + baseName(path);
}

std::string jobName(const Job &job) {
    return job.source == Job::Source::Demo ? "the demo signal"
           : job.input == "-"              ? "standard input"
                                           : job.input;
}

// Two jobs that would write the same file, however it is spelled, or a job
// that would write over another one's input, stop the run before any work.
bool checkDistinctOutputs(const std::vector<Job> &jobs) {
    std::map<std::string, size_t> outputs, inputs;
    // All inputs are gathered before any output is checked, so an output is also compared with the
    // inputs of later jobs. If a file is given twice, emplace keeps the first job's index.
    for (size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].source == Job::Source::File && jobs[i].input != "-")
            inputs.emplace(fileIdentity(jobs[i].input), i);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job &job = jobs[i];
        // Standard output and direct outputs are exempt, so several jobs may share them as far as
        // this check goes.
        if (job.output == "-" || job.direct) continue;
        const std::string id = fileIdentity(job.output);
        // emplace does not replace an existing entry, so on a clash `other` points to the earlier
        // job, which the message names first.
        const auto [other, fresh] = outputs.emplace(id, i);
        if (!fresh) {
            const Job &first = jobs[other->second];
            std::fprintf(stderr,
                         "nuboenc: %s and %s would both be written to %s (the same file); "
                         "nothing encoded (rename an input, or encode them in separate runs)\n",
                         jobName(first).c_str(), jobName(job).c_str(), job.output.c_str());
            return false;
        }
        const auto input = inputs.find(id);
        // An output that is the job's own input passes here, as the index is the same; only
        // another job's input stops the run.
        if (input != inputs.end() && input->second != i) {
            std::fprintf(stderr,
                         "nuboenc: %s would be written to %s, which is the input %s of this run; "
                         "nothing encoded\n",
                         jobName(job).c_str(), job.output.c_str(),
                         jobs[input->second].input.c_str());
            return false;
        }
    }
    return true;
}

// The --cover picture; false (after saying why) when it cannot be read.
bool loadCoverArt(const Options &options, CoverArt &cover, const CoverArt *&coverPtr) {
    coverPtr = nullptr;
    if (options.tags.coverPath.empty()) return true;
    try {
        cover = loadCover(options.tags.coverPath);
        coverPtr = &cover;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "nuboenc: %s\n", e.what());
        return false;
    }
    return true;
}

// Notes the options an output does not take (tags outside MP4, the
// configuration's interval outside LOAS and LATM), and gives the threads
// of -j to a single input that is coded in segments (Low Complexity: the
// predictors of Main and LTP depend on everything before them).
void prepareJobs(const Options &options, std::vector<Job> &jobs, Progress &progress) {
    for (const Job &job : jobs) {
        const bool latm =
            job.container == Job::Container::Loas || job.container == Job::Container::Latm;
        if (hasTagOptions(options.tags) && job.container != Job::Container::Mp4)
            progress.note("nuboenc: " + job.output + ": " + containerName(job.container) +
                          " output carries no tags; tag options ignored");
        if (options.configEvery && !latm)
            progress.note("nuboenc: " + job.output +
                          ": --loas-config-every applies to LOAS and "
                          "LATM output only; ignored");
    }
    if (jobs.size() != 1 || options.jobs <= 1) return;
    if (options.objectType == 1 || options.objectType == 4)
        progress.note("nuboenc: the " + std::string(options.objectType == 1 ? "Main" : "LTP") +
                      " profile is coded on one thread, since its prediction depends on "
                      "all that came before; -j " +
                      std::to_string(options.jobs) + " applies only to Low Complexity and HE-AAC");
    else
        jobs[0].threads = options.jobs; // LC, HE-AAC (v2) and what auto chooses of them
}

// Runs the jobs on as many threads as -j (or the cores) allow; returns the
// wall time taken.
double runJobs(const std::vector<Job> &jobs, const Options &options, const CoverArt *cover,
               Progress &progress, std::vector<JobResult> &results) {
    unsigned workers =
        options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = std::min<unsigned>(workers, static_cast<unsigned>(jobs.size()));
    results.assign(jobs.size(), JobResult{});
    std::atomic<size_t> next{0};
    const auto start = std::chrono::steady_clock::now();
    auto work = [&] {
        for (size_t i; (i = next++) < jobs.size();)
            results[i] = runJob(jobs[i], options, cover, progress);
    };
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    for (std::thread &t : threads) t.join();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The closing line; returns the count of failed jobs.
int summarize(const std::vector<JobResult> &results, double elapsed, Progress &progress) {
    int done = 0, failures = 0;
    double seconds = 0.0;
    uint64_t bytes = 0;
    for (const JobResult &result : results) {
        if (result.ok) {
            ++done;
            seconds += result.seconds;
            bytes += result.bytes;
        } else {
            ++failures;
        }
    }
    std::string summary = std::to_string(done) + (done == 1 ? " file" : " files") + " encoded";
    if (failures) summary += ", " + std::to_string(failures) + " failed";
    if (done > 0) {
        char text[160];
        std::snprintf(text, sizeof text, ", %s of audio, %.1f kbit/s average, %.1fx real time",
                      Progress::formatTime(seconds).c_str(),
                      seconds > 0 ? bytes * 8.0 / seconds / 1000.0 : 0.0,
                      elapsed > 0 ? seconds / elapsed : 0.0);
        summary += text;
    }
    progress.note(summary);
    return failures;
}

} // namespace

int main(int argc, char **argv) {
    // A file-size limit would kill the process half-way through a write;
    // ignored, the write fails with EFBIG and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Likewise a closed pipe: standard error read by `head` must not stop
    // the work (messages to it are lost, the files are still written), and
    // ADTS to a closed standard output fails as a write error (EPIPE).
    std::signal(SIGPIPE, SIG_IGN);
    ParseResult parsed = parseOptions(argc, argv);
    if (parsed.exitStatus) return *parsed.exitStatus;
    const Options &options = parsed.options;

    std::vector<Job> jobs;
    if (!planJobs(options, jobs) || !checkDistinctOutputs(jobs)) return 2;

    const bool quiet = options.quiet;
    Progress progress(!quiet && isatty(STDERR_FILENO), !quiet);

    CoverArt cover;
    const CoverArt *coverPtr = nullptr;
    if (!loadCoverArt(options, cover, coverPtr)) return 1;
    prepareJobs(options, jobs, progress);
    startSignalHandling();

    std::vector<JobResult> results;
    const double elapsed = runJobs(jobs, options, coverPtr, progress, results);
    return summarize(results, elapsed, progress) ? 1 : 0;
}
