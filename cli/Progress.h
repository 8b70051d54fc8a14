#pragma once

// The progress line on standard error, and Ctrl-C.

#include <chrono>
#include <cstdint>
#include <string>

// One line that updates in place: files and bytes done of the total, the
// rate and the time left. It shows only when standard error is a terminal
// and the caller wants it, and, for work that may be quick, only once it has
// taken a couple of seconds.
class ProgressLine {
public:
    // `enabled`: the caller's choice (not --quiet, not --json); the line also
    // needs standard error to be a terminal. `delay`: seconds before it shows.
    ProgressLine(bool enabled, double delay);
    ~ProgressLine() { Clear(); }

    // With several `destinations` (an export's), says how many and how many
    // were lost.
    void Update(std::size_t files, std::size_t filesTotal, std::uint64_t bytes = 0, std::uint64_t bytesTotal = 0,
                std::size_t destinations = 1, std::size_t lost = 0);
    // Removes the line, so that what follows starts on a clean line.
    void Clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool escapes_ = false; // the terminal takes "\033[K"
    std::size_t width_ = 0; // of the line last drawn
    double delay_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ {};
    bool shown_ = false;
};

// The text of the progress line (for the tests): "12/300 files",
// "1.2 GB/4.5 GB" when bytes are known, the rate and the time left.
std::string ProgressText(std::size_t files, std::size_t filesTotal, std::uint64_t bytes, std::uint64_t bytesTotal,
                         double seconds, std::size_t destinations = 1, std::size_t lost = 0);

// What redraws the progress line in place: a carriage return, the text, and
// the end of the line as it stood cleared, by the escape sequence where the
// terminal takes it (`escapes`), else by spaces over the `previous` text's
// width. An empty `text` clears the line and leaves the cursor at its start.
std::string RedrawnLine(const std::string& text, std::size_t previous, bool escapes);

// Ctrl-C asks the run to stop between two files; a second Ctrl-C ends the
// program at once.
void CatchInterrupt();
bool Interrupted();
