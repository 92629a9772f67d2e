/*
 * Keeps a block of status lines on standard error, one for each active job, and prints messages
 * above it. begin returns an index into lines_ that update and end take back. A redraw is
 * clearBlock followed by drawBlock, linked by drawnLines_, the number of lines on screen. The
 * public calls lock mutex_ around this shared state, and print, clearBlock and drawBlock rely on
 * their caller holding it.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace cli {

Progress::Progress(bool live, bool notes) : live_(live), notes_(notes) {}

std::string Progress::formatTime(double seconds) {
    // Written as a negation so that NaN fails too. drawBlock passes -1 when it has no estimate.
    if (!(seconds >= 0.0) || seconds > 360000.0) return "--:--";
    // Rounding before the split avoids "0:60": 59.6 becomes 60 and prints as "1:00". 3725 prints
    // as "1:02:05".
    const long total = std::lround(seconds);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60,
                      total % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
    return text;
}

std::string Progress::fitLine(const std::string &name, const std::string &status, int columns) {
    // The last column is left free: a terminal that wraps on it would start
    // every update on a new line.
    const size_t width = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    // Without room for a space and at least one column of name, the status stands alone, cut to
    // the width.
    if (status.size() + 1 >= width) return status.substr(0, width);
    const size_t field = std::min<size_t>(kNameWidth, width - status.size() - 1);
    std::string shown = name;
    // A long name keeps its end: with a field of 10, "..." and the last 7 bytes.
    if (shown.size() > field)
        shown = field > 3 ? "..." + shown.substr(shown.size() - (field - 3))
                          : shown.substr(shown.size() - field);
    shown.resize(field, ' ');
    return shown + " " + status;
}

namespace {

// The width of the terminal on standard error, read at every redraw so
// that a resized window is followed; COLUMNS, then 80, when it cannot be.
int terminalColumns() {
    struct winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    const char *columns = std::getenv("COLUMNS");
    const int fromEnvironment = columns ? std::atoi(columns) : 0;
    return fromEnvironment > 0 ? fromEnvironment : 80;
}

} // namespace

int Progress::begin(const std::string &name, double totalSeconds) {
    std::lock_guard<std::mutex> lock(mutex_);
    Line line;
    line.name = name;
    line.total = totalSeconds;
    line.start = Clock::now();
    line.active = true;
    // Finished lines are never erased, so an index stays valid as later jobs are added.
    lines_.push_back(line);
    return static_cast<int>(lines_.size() - 1);
}

void Progress::update(int id, double doneSeconds) {
    if (!live_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[static_cast<size_t>(id)].done = doneSeconds;
    const auto now = Clock::now();
    // The progress is stored before this test, so a skipped redraw loses nothing. lastDraw_ is
    // shared by all jobs.
    if (now - lastDraw_ < std::chrono::milliseconds(200)) return;
    lastDraw_ = now;
    clearBlock();
    drawBlock();
}

void Progress::end(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_[static_cast<size_t>(id)].active = false;
    if (live_) {
        clearBlock();
        drawBlock();
    }
}

void Progress::note(const std::string &line) {
    if (!notes_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    print(line);
}

void Progress::error(const std::string &line) {
    std::lock_guard<std::mutex> lock(mutex_);
    print(line);
}

void Progress::print(const std::string &line) {
    if (live_) clearBlock();
    std::fprintf(stderr, "%s\n", line.c_str());
    if (live_) drawBlock();
    std::fflush(stderr);
}

void Progress::clearBlock() {
    // Moves up over the block and erases to the end of the screen. This works only if each line
    // fills one row, which fitLine ensures.
    if (drawnLines_ > 0) std::fprintf(stderr, "\x1b[%dA\r\x1b[J", drawnLines_);
    drawnLines_ = 0;
}

// Adds to drawnLines_, so clearBlock must have reset it first.
void Progress::drawBlock() {
    const auto now = Clock::now();
    const int columns = terminalColumns();
    for (const Line &line : lines_) {
        if (!line.active) continue;
        const double elapsed = std::chrono::duration<double>(now - line.start).count();
        const double speed = elapsed > 0.0 ? line.done / elapsed : 0.0;
        char status[96];
        if (line.total > 0.0) {
            const double fraction = std::fmin(1.0, line.done / line.total);
            // With 120 of 300 seconds done after 4, the speed is 30x and 180 / 30 leaves "0:06".
            // Progress beyond the total gives a negative time, shown as "--:--".
            const double left = speed > 0.0 ? (line.total - line.done) / speed : -1.0;
            std::snprintf(status, sizeof status, "%5.1f%%  %6.1fx  %s left", 100.0 * fraction,
                          speed, formatTime(left).c_str());
        } else {
            std::snprintf(status, sizeof status, "%s encoded  %6.1fx",
                          formatTime(line.done).c_str(), speed);
        }
        std::fprintf(stderr, "%s\n", fitLine(line.name, status, columns).c_str());
        ++drawnLines_;
    }
    std::fflush(stderr);
}

} // namespace cli
