#include "Messages.h"

#include "EscapeControls.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kProgram = "tavrin-convert";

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
    std::va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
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
