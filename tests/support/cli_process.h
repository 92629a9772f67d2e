// Runs the command-line encoder as a child process for end-to-end tests.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace clitest {

#ifdef NUBOENC_CLI
// The command the tests run (the build's, given to each test executable),
// empty when it is not built.
inline const std::string kCli = NUBOENC_CLI;

// Skips the running test when the command is not built.
#define REQUIRE_CLI()                                                                              \
    do {                                                                                           \
        if (clitest::kCli.empty()) GTEST_SKIP() << "the nuboenc command is not built";             \
    } while (0)
#endif

struct RunResult {
    int status = -1;      // exit status, or 128 + signal number
    std::string out, err; // what it wrote to standard output and error
};

// Runs `program` with `args` in directory `cwd` (empty: the current one),
// feeding `input` to its standard input, and waits for it. A nonzero
// `fileSizeLimit` (bytes) makes writes beyond it fail as on a full disk.
RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd = "", const std::string &input = "", long fileSizeLimit = 0);

// How runIntoPipes() reads the command's output: up to so many bytes of
// each stream (-1: all of it), after which it closes its end of the pipe,
// as `head -c` does; 0 closes it before the command starts writing.
struct PipeReader {
    long outBytes = -1;
    long errBytes = -1;
    // Standard error goes to standard output's pipe (2>&1); its text then
    // comes back in `out`.
    bool errorToOutput = false;
};

// Runs `program` with its standard input at its end and its standard
// output and error read as `reader` says, and waits for it.
RunResult runIntoPipes(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const PipeReader &reader);

// A child whose standard input stays open until closeInput(), for tests that
// interrupt a running encode.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &args, const std::string &cwd);
    ~Child();
    void write(const std::string &data);
    void closeInput();
    void signal(int number);
    // Waits for the end; standard error is collected in err.
    RunResult wait();

private:
    pid_t pid_ = -1;
    int in_ = -1, err_ = -1;
};

} // namespace clitest
