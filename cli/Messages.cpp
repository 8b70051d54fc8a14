/*
 * Builds the program's messages, works out the system's reason for some failures, and turns
 * failures into exit statuses. Text from outside is escaped before it reaches Print, which ends
 * the line and writes it to standard error; PrintMessageF formats its text first and then goes
 * through PrintMessage.
 */
#include "Messages.h"

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "Platform.h"
#include "ProjectFiles.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace {

void Print(std::string line)
{
    line += '\n';
    std::fflush(stdout);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void PrintMessage(const std::string& file, const std::string& text)
{
    std::string line = std::string(kProgram) + ": ";
    tavrin::AppendEscapedControls(file, line);
    line += ": ";
    tavrin::AppendEscapedControls(text, line);
    Print(std::move(line));
}

void PrintMessageF(const std::string& file, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    // Measuring the text uses up the first argument list, so the second vsnprintf needs a copy of
    // its own.
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // One byte more than the length, for the terminating null: 12 characters take 13 bytes. A
    // format error gives a negative length and so an empty text.
    std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    PrintMessage(file, text.data());
}

void PrintProgramMessage(const std::string& text)
{
    std::string line = std::string(kProgram) + ": ";
    tavrin::AppendEscapedControls(text, line);
    Print(std::move(line));
}

std::string ReportError(const std::string& file, const std::string& what)
{
    std::fflush(stdout);
    std::string reason = what;
    // Passing an error_code keeps is_directory from throwing; a path that cannot be examined just
    // counts as no folder.
    std::error_code ec;
    // Windows refuses to open a folder as a file with "permission denied":
    // ask for a folder first.
    if (std::filesystem::is_directory(tavrin::platform::PathOf(file), ec)) {
        reason = std::generic_category().message(EISDIR);
    } else if (std::string why = WhyUnreadable(file); !why.empty()) {
        reason = std::move(why);
    }
    PrintMessage(file, reason);
    return reason;
}

int FinishOutput(int status)
{
    // The flush shows a failure of what was still buffered, ferror one of an earlier write.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        PrintMessage("standard output", std::generic_category().message(errno));
        return tavrin::WorseStatus(status, tavrin::kError);
    }
    return status;
}

int UsageError(const std::string& text)
{
    PrintProgramMessage(text);
    std::fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return tavrin::kUsage;
}
