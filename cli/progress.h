// Progress lines on the terminal, one per file being encoded, and the
// messages printed around them.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace cli {

class Progress {
public:
    // `live`: draw progress lines (standard error is a terminal and not
    // quiet); `notes`: print notes (not quiet). Errors are always printed.
    Progress(bool live, bool notes);

    // Starts a line for one file; `totalSeconds` < 0 when the length is
    // unknown. Returns its id.
    int begin(const std::string &name, double totalSeconds);
    // Audio seconds encoded so far; redraws at most a few times a second.
    void update(int id, double doneSeconds);
    void end(int id);

    void note(const std::string &line);
    void error(const std::string &line);
    // Printed also when quiet, like errors.
    void warning(const std::string &line) { error(line); }

    static std::string formatTime(double seconds);
    // One progress line for a terminal `columns` wide: the name, cut from
    // the left and padded to at most kNameWidth characters, then the status;
    // never longer than columns - 1.
    static std::string fitLine(const std::string &name, const std::string &status, int columns);
    static constexpr size_t kNameWidth = 40;

private:
    struct Line {
        std::string name;
        double total = -1.0, done = 0.0;
        std::chrono::steady_clock::time_point start;
        bool active = false;
    };
    using Clock = std::chrono::steady_clock;

    void print(const std::string &line); // with the lock held
    void clearBlock();
    void drawBlock();

    bool live_, notes_;
    std::mutex mutex_;
    std::vector<Line> lines_;
    int drawnLines_ = 0;
    Clock::time_point lastDraw_{};
};

} // namespace cli
