#include "output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace cli {

namespace {

// Temporary files that exist right now. The mutex is held while a file is
// created and registered and while it is renamed and unregistered, so the
// signal thread never misses one and never removes a finished file.
std::mutex registryMutex;
std::vector<std::string> registry;
std::atomic<bool> interruptedFlag{false};
mode_t fileMode = 0644; // 0666 less the umask, read once at start

int registerTemp(const std::string &path) {
    for (size_t i = 0; i < registry.size(); ++i)
        if (registry[i].empty()) {
            registry[i] = path;
            return static_cast<int>(i);
        }
    registry.push_back(path);
    return static_cast<int>(registry.size() - 1);
}

// Signals whose default action ends the process: each one, unless the
// command was started with it ignored (nohup ignores SIGHUP, a shell's
// background job SIGINT and SIGQUIT), removes the temporary files first.
// SIGPIPE and SIGXFSZ are ignored instead (main), their writes failing as
// errors; the signals of the program's own faults (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS, SIGABRT) are left alone, so that they still end it
// with their core dump or sanitizer report.
sigset_t terminatingSignals() {
    static const int kSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,  SIGALRM,
                                   SIGVTALRM, SIGPROF, SIGXCPU, SIGIO,   SIGPWR,  SIGSTKFLT};
    sigset_t set;
    sigemptyset(&set);
    auto add = [&set](int signal) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN)
            sigaddset(&set, signal);
    };
    for (const int signal : kSignals) add(signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) add(signal);
    return set;
}

std::string signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "interrupt signal";
    case SIGTERM:
        return "terminate signal";
    case SIGHUP:
        return "hangup signal";
    default:
        return std::string(strsignal(signal)) + " (signal " + std::to_string(signal) + ")";
    }
}

void waitForSignals(sigset_t set) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    interruptedFlag = true;
    registryMutex.lock(); // held until the end: no file is created or renamed after this
    for (const std::string &path : registry)
        if (!path.empty()) ::unlink(path.c_str());
    // Standard error may be a closed pipe by now; the files are gone either way.
    std::fprintf(stderr, "\nnuboenc: %s: stopped, unfinished outputs removed\n",
                 signalName(signal).c_str());
    std::fflush(stderr);
    std::_Exit(128 + signal);
}

std::string directoryOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseOf(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

void startSignalHandling() {
    const sigset_t set = terminatingSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    fileMode = 0666 & ~mask;
    std::thread(waitForSignals, set).detach();
}

bool interrupted() {
    return interruptedFlag.load();
}

TempOutput::TempOutput(const std::string &target) : target_(target) {
    const std::string dir = directoryOf(target);
    // The temporary name adds 16 bytes to the target's; where that would
    // exceed the longest name the directory takes, the target's part is
    // shortened (at a character boundary), so that a temporary name fits
    // whenever the final one does.
    const std::string suffix = ".nuboenc-XXXXXX";
    long nameMax = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (nameMax <= 0) nameMax = 255;
    std::string base = baseOf(target);
    const size_t room = static_cast<size_t>(nameMax) > suffix.size() + 1
                            ? static_cast<size_t>(nameMax) - suffix.size() - 1
                            : 0;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xc0) == 0x80) --cut;
        base.resize(cut);
    }
    std::string pattern = dir + "/." + base + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    std::lock_guard<std::mutex> lock(registryMutex);
    fd_ = ::mkstemp(name.data());
    if (fd_ < 0)
        throw std::runtime_error("cannot create a file in " + dir + ": " + std::strerror(errno));
    temp_ = name.data();
    slot_ = registerTemp(temp_);
    // mkstemp makes the file private; give it the usual permissions.
    ::fchmod(fd_, fileMode);
}

TempOutput::~TempOutput() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) {
        std::lock_guard<std::mutex> lock(registryMutex);
        ::unlink(temp_.c_str());
        registry[static_cast<size_t>(slot_)].clear();
    }
}

void TempOutput::commit(bool overwrite) {
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS)
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + target_ + ": " + std::strerror(errno));

    std::lock_guard<std::mutex> lock(registryMutex);
    int status;
    if (overwrite) {
        status = ::rename(temp_.c_str(), target_.c_str());
    } else {
        status = ::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE);
        if (status != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // File systems without the no-replace rename: link() refuses an
            // existing target just as well.
            status = ::link(temp_.c_str(), target_.c_str());
            if (status == 0) ::unlink(temp_.c_str());
        }
    }
    if (status != 0) {
        const int error = errno;
        if (error == EEXIST)
            throw std::runtime_error("output " + target_ + " exists (use --overwrite)");
        throw std::runtime_error("cannot create " + target_ + ": " + std::strerror(error));
    }
    committed_ = true;
    registry[static_cast<size_t>(slot_)].clear();
}

} // namespace cli
