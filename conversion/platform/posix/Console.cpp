#include "Console.h"

#include <cstdlib>
#include <string_view>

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
    // Every terminal a POSIX system runs takes these, but for one that says
    // it takes none (TERM=dumb, or no TERM at all: an editor's shell buffer,
    // a serial console).
    const char* term = std::getenv("TERM");
    return IsTerminal(stream) && term && *term && std::string_view(term) != "dumb";
}

} // namespace tavrin::platform
