#include "support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace clitest {

namespace {

pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &cwd, int in[2], int out[2], int err[2], long fileSizeLimit = 0,
            bool errorToOutput = false) {
    // Ignore SIGPIPE so that a child that stops reading is reported, not fatal.
    ::signal(SIGPIPE, SIG_IGN);
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(errorToOutput ? out[1] : err[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Default signal handling and mask for the child. Signals the test
        // runs with ignored (a background job of a shell ignores SIGINT and
        // SIGQUIT) are not ignored by the command, which keeps what it was
        // started with.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int number = 1; number < NSIG; ++number) {
            struct sigaction current {};
            if (sigaction(number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
                ::signal(number, SIG_DFL);
        }
        if (fileSizeLimit > 0) {
            // Writes past the limit then fail with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return pid;
}

// A child that exits with 3 gives 3; one killed by SIGINT (2) gives 128 + 2 = 130.
int waitStatus(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Feeds `input` to fd `in` while draining `out` and `err`.
void pump(int in, const std::string &input, int out, std::string *outText, int err,
          std::string *errText) {
    size_t written = 0;
    if (input.empty() && in >= 0) {
        close(in);
        in = -1;
    }
    // A descriptor set to -1 is finished and left out of the next poll; the loop ends when all
    // three are.
    while (in >= 0 || out >= 0 || err >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in >= 0) fds[n++] = {in, POLLOUT, 0};
        if (out >= 0) fds[n++] = {out, POLLIN, 0};
        if (err >= 0) fds[n++] = {err, POLLIN, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == in) {
                const ssize_t w = ::write(in, input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                // A failed write, such as to a child that closed its input, drops the rest of the
                // input while the outputs are still collected.
                if (w < 0 || written == input.size()) {
                    close(in);
                    in = -1;
                }
            } else {
                char buffer[65536];
                // A hangup also sets revents, and the read then returns 0, which closes this side.
                const ssize_t r = read(fds[i].fd, buffer, sizeof buffer);
                std::string *target = fds[i].fd == out ? outText : errText;
                if (r > 0) {
                    target->append(buffer, static_cast<size_t>(r));
                } else {
                    close(fds[i].fd);
                    (fds[i].fd == out ? out : err) = -1;
                }
            }
        }
    }
}

// Reads `fd` into `text` until its end or until `keep` bytes (< 0: no
// limit) are read, then closes it; false once it is closed.
bool readUpTo(int &fd, long keep, std::string &text) {
    if (fd < 0) return false;
    char buffer[65536];
    size_t want = sizeof buffer;
    // Open only while fewer than `keep` bytes are read.
    if (keep >= 0) want = std::min(want, static_cast<size_t>(keep) - text.size());
    const ssize_t n = want == 0 ? 0 : read(fd, buffer, want);
    if (n < 0 && errno == EINTR) return true;
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    if (n <= 0 || (keep >= 0 && text.size() >= static_cast<size_t>(keep))) {
        close(fd);
        fd = -1;
        return false;
    }
    return true;
}

} // namespace

RunResult runIntoPipes(const std::string &program, const std::vector<std::string> &args,
                       const std::string &cwd, const PipeReader &reader) {
    int in[2], out[2], err[2];
    RunResult result;
    const pid_t pid = spawn(program, args, cwd, in, out, err, 0, reader.errorToOutput);
    close(in[1]);
    int outFd = out[0], errFd = err[0];
    if (reader.errorToOutput) {
        close(errFd);
        errFd = -1;
    }
    // A limit of 0 closes the pipe before the command writes to it.
    if (reader.outBytes == 0) readUpTo(outFd, 0, result.out);
    if (reader.errBytes == 0) readUpTo(errFd, 0, result.err);
    while (outFd >= 0 || errFd >= 0) {
        pollfd fds[2];
        nfds_t n = 0;
        if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (nfds_t i = 0; i < n; i++) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == outFd)
                readUpTo(outFd, reader.outBytes, result.out);
            else
                readUpTo(errFd, reader.errBytes, result.err);
        }
    }
    result.status = waitStatus(pid);
    return result;
}

RunResult run(const std::string &program, const std::vector<std::string> &args,
              const std::string &cwd, const std::string &input, long fileSizeLimit) {
    int in[2], out[2], err[2];
    RunResult result;
    const pid_t pid = spawn(program, args, cwd, in, out, err, fileSizeLimit);
    pump(in[1], input, out[0], &result.out, err[0], &result.err);
    result.status = waitStatus(pid);
    return result;
}

Child::Child(const std::string &program, const std::vector<std::string> &args,
             const std::string &cwd) {
    int in[2], out[2], err[2];
    pid_ = spawn(program, args, cwd, in, out, err);
    in_ = in[1];
    err_ = err[0];
    // Nobody reads this child's standard output, so a program that writes there gets SIGPIPE.
    close(out[0]);
}

Child::~Child() {
    if (in_ >= 0) close(in_);
    if (err_ >= 0) close(err_);
    // After wait() pid_ is -1, so a child already reaped is not signalled. Otherwise it is killed
    // first, so that waiting for it ends.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitStatus(pid_);
    }
}

void Child::write(const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(in_, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        done += static_cast<size_t>(n);
    }
}

void Child::closeInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
}

// Call this before wait(), which gives up the process id.
void Child::signal(int number) {
    kill(pid_, number);
}

RunResult Child::wait() {
    // The input stays open until the child has ended, so that an interrupted
    // child cannot see the end of its input and finish normally instead.
    RunResult result;
    result.status = waitStatus(pid_);
    pid_ = -1;
    closeInput();
    pump(-1, "", -1, nullptr, err_, &result.err);
    err_ = -1;
    return result;
}

} // namespace clitest
