/*
 * Starts a program with its three standard streams on pipes and turns its end into a RunResult.
 * spawn() does the fork and exec for both users: run() feeds the input, collects both outputs and
 * then reaps the child, while Child leaves the input open so that a test can write, signal and
 * wait in its own order. In both cases pump() reads until the pipes close and waitStatus() folds
 * the way the process ended into one number. Child owns its descriptors and process id and marks
 * each as gone with -1.
 */
#include "support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace clitest {

namespace {

// On return the parent owns in[1], out[0] and err[0]. Starting spawn() also leaves SIGPIPE ignored
// in the whole test process.
pid_t spawn(const std::string &program, const std::vector<std::string> &args,
            const std::string &cwd, int in[2], int out[2], int err[2], long fileSizeLimit = 0) {
    // Ignore SIGPIPE so that a child that stops reading is reported, not fatal.
    ::signal(SIGPIPE, SIG_IGN);
    // Close-on-exec keeps the pipe ends out of the new program, except for the copies dup2() makes
    // on 0, 1 and 2. A child holding its own write end of `in` would never see its input end.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The directory changes before execv(), so a relative program path is resolved from cwd.
        // Status 126 reports a failed chdir(), 127 a failed execv().
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // Default signal handling and mask for the child.
        sigset_t none;
        sigemptyset(&none);
        // Ignored signals and the signal mask survive exec, so the parent's settings must be
        // undone here.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (fileSizeLimit > 0) {
            // Writes past the limit then fail with EFBIG instead of killing.
            ::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops the child's ends; while it held the write ends itself, reading the outputs
    // would never reach the end.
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

} // namespace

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
