// Output files that appear only when complete: each is written to a
// temporary file beside its target and renamed into place at the end. On
// SIGINT, SIGTERM, SIGHUP or any other signal that ends the process (except
// those of its own faults) every temporary file is removed before the
// process exits, so an interrupted run leaves neither partial files nor
// damaged existing ones.
#pragma once

#include <string>

namespace cli {

// Blocks the terminating signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1,
// SIGALRM, ..., the real-time ones; not those ignored at start) in the
// calling thread (call it before starting any other thread, so that all
// inherit the mask) and starts the thread that waits for them and cleans up.
void startSignalHandling();
// True once a termination signal has arrived.
bool interrupted();

class TempOutput {
public:
    // Creates the temporary file for `target`; throws std::runtime_error
    // when the directory does not allow it.
    explicit TempOutput(const std::string &target);
    ~TempOutput();
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;

    int fd() const { return fd_; }
    // Flushes the data to disk and renames the file to the target. Without
    // `overwrite` an existing target is refused. Throws on failure; the
    // temporary file is then removed by the destructor.
    void commit(bool overwrite);

private:
    std::string target_;
    std::string temp_;
    int fd_ = -1;
    int slot_ = -1;
    bool committed_ = false;
};

} // namespace cli
