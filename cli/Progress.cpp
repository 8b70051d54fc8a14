/*
 * Draws a self-updating status line on standard error and records Ctrl-C for callers to poll.
 * ProgressText turns the counts into words, RedrawnLine adds what is needed to overwrite the line
 * before, and ProgressLine decides when to draw and remembers the width it drew. The interrupt
 * half shares one flag, which the handler sets and Interrupted reads.
 */
#include "Progress.h"

#include <atomic>
#include <csignal>
#include <cstdio>

#include "Console.h"

namespace {

// Atomic because a signal handler writes it. Nothing here resets it, so one Ctrl-C holds for the
// rest of the process.
std::atomic<bool> g_interrupted {false};

void OnInterrupt(int)
{
    g_interrupted = true;
    std::signal(SIGINT, SIG_DFL); // a second Ctrl-C ends the program
}

std::string Size(std::uint64_t bytes)
{
    char text[32];
    if (bytes >= (1ull << 30))
        std::snprintf(text, sizeof text, "%.1f GiB", static_cast<double>(bytes) / (1ull << 30));
    else if (bytes >= (1ull << 20))
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1ull << 20));
    else
        std::snprintf(text, sizeof text, "%.0f KiB", static_cast<double>(bytes) / 1024);
    return text;
}

std::string Duration(double seconds)
{
    // Rounding comes before the split into units, so 59.6 gives "1:00" and 3725 gives "1:02:05".
    const long s = static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

} // namespace

std::string ProgressText(std::size_t files, std::size_t filesTotal, std::uint64_t bytes, std::uint64_t bytesTotal,
                         double seconds, std::size_t destinations, std::size_t lost)
{
    std::string text = std::to_string(files) + "/" + std::to_string(filesTotal) + " files";
    // The share done: of the bytes when they are known, else of the files.
    double done = filesTotal > 0 ? static_cast<double>(files) / static_cast<double>(filesTotal) : 0;
    if (bytesTotal > 0) {
        text += ", " + Size(bytes) + " of " + Size(bytesTotal);
        done = static_cast<double>(bytes) / static_cast<double>(bytesTotal);
        if (seconds > 0)
            text += ", " + Size(static_cast<std::uint64_t>(static_cast<double>(bytes) / seconds)) + "/s";
    } else if (seconds > 0) {
        char rate[32];
        std::snprintf(rate, sizeof rate, ", %.0f files/s", static_cast<double>(files) / seconds);
        text += rate;
    }
    // Assumes the average pace so far: a quarter done after 30 s leaves 30 * 0.75 / 0.25 = 90 s,
    // shown as "1:30". Testing `done` first keeps zero out of the divisor.
    if (done > 0 && done < 1 && seconds > 0)
        text += ", " + Duration(seconds * (1 - done) / done) + " left";
    // `lost` must not exceed `destinations`, as the unsigned subtraction would wrap.
    if (destinations > 1)
        text += ", to " + std::to_string(destinations - lost) + " destinations";
    if (lost > 0)
        text += " (" + std::to_string(lost) + " lost)";
    return text;
}

std::string RedrawnLine(const std::string& text, std::size_t previous, bool escapes)
{
    std::string line = "\r" + text;
    if (escapes) {
        line += "\033[K";
    } else if (previous > text.size()) {
        // A text of 34 characters over a previous 40 gets 6 spaces to hide the old tail.
        line.append(previous - text.size(), ' ');
        if (text.empty())
            line += '\r';
    }
    return line;
}

ProgressLine::ProgressLine(bool enabled, double delay)
    : enabled_(enabled && tavrin::platform::IsTerminal(stderr)), delay_(delay)
{
    if (enabled_)
        escapes_ = tavrin::platform::TerminalEscapes(stderr);
}

void ProgressLine::Update(std::size_t files, std::size_t filesTotal, std::uint64_t bytes, std::uint64_t bytesTotal,
                          std::size_t destinations, std::size_t lost)
{
    if (!enabled_)
        return;
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // Redraws come at least 100 ms apart, except that a call with all files done gets through, so
    // the final count is shown. The delay holds even for that call, so a short run draws nothing.
    if (seconds < delay_ || (shown_ && now - last_ < std::chrono::milliseconds(100) && files < filesTotal))
        return;
    last_ = now;
    shown_ = true;
    const std::string text = ProgressText(files, filesTotal, bytes, bytesTotal, seconds, destinations, lost);
    std::fputs(RedrawnLine(text, width_, escapes_).c_str(), stderr);
    std::fflush(stderr);
    width_ = text.size();
}

void ProgressLine::Clear()
{
    if (!shown_)
        return;
    std::fputs(RedrawnLine({}, width_, escapes_).c_str(), stderr);
    std::fflush(stderr);
    // Lets the next Update draw without the 100 ms wait, so the line comes back soon after a log
    // line.
    shown_ = false;
    width_ = 0;
}

void CatchInterrupt()
{
    std::signal(SIGINT, OnInterrupt);
}

bool Interrupted()
{
    return g_interrupted;
}
