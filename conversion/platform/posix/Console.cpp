#include "Console.h"

#include <unistd.h>

namespace tavrin::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

void UseUtf8Console() {}

void AttachParentConsole() {}

bool IsTerminal(std::FILE* stream)
{
    return isatty(fileno(stream)) != 0;
}

bool TerminalEscapes(std::FILE* stream)
{
    // Every terminal a POSIX system runs takes these.
    return IsTerminal(stream);
}

} // namespace tavrin::platform
