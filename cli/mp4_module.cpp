// Loads the MP4 module on first use and opens MP4 sinks through it.
#include "mp4_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <stdexcept>

namespace cli {

namespace {

// Folder of the running executable, with its trailing slash.
std::string executableFolder() {
    char path[PATH_MAX];
    // readlink adds no terminator, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    std::string folder(path);
    // "/usr/bin/nuboenc" gives "/usr/bin/". Without a slash, npos + 1 wraps to 0 and the folder is
    // empty.
    return folder.substr(0, folder.rfind('/') + 1);
}

OpenMp4SinkFunction loadModule(std::string &problem) {
    const std::string folder = executableFolder();
    const std::string candidates[] = {folder + kMp4ModuleName,
                                      folder + NUBOENC_MP4_MODULE_PATH + "/" + kMp4ModuleName};
    for (const std::string &path : candidates) {
        // RTLD_NOW resolves every function at once, so a missing dependency shows up here and not
        // in the middle of an encode.
        void *module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            // A file that is absent is no problem yet, as the next candidate may exist; one that
            // is there but does not load leaves its reason.
            if (access(path.c_str(), F_OK) == 0) problem = dlerror();
            continue;
        }
        auto open = reinterpret_cast<OpenMp4SinkFunction>(dlsym(module, kOpenMp4SinkSymbol));
        // The module is not closed again, so the function pointer stays valid.
        if (open != nullptr) return open;
        problem = path + " is not nuboenc's MP4 module";
    }
    if (problem.empty())
        problem = std::string("its module ") + kMp4ModuleName + " is not installed beside nuboenc";
    return nullptr;
}

} // namespace

std::unique_ptr<FrameSink> makeMp4Sink(int fd, const Mp4Params &params, std::string name) {
    static std::once_flag once;
    static OpenMp4SinkFunction open = nullptr;
    static std::string problem;
    // A failed load returns normally and so counts as done: later calls do not retry, they report
    // the same stored problem.
    std::call_once(once, [] { open = loadModule(problem); });
    if (open == nullptr) throw std::runtime_error("cannot write MP4: " + problem);
    return std::unique_ptr<FrameSink>(open(fd, &params, &name));
}

} // namespace cli
