#include "Console.h"

#include "WindowsSupport.h"

#include <cstdlib>
#include <string_view>
#include <io.h>
#include <shellapi.h>

namespace tavrin::platform {

namespace {

UINT g_outputCodePage = 0;

void RestoreOutputCodePage()
{
    if (g_outputCodePage != 0)
        SetConsoleOutputCP(g_outputCodePage);
}

HANDLE HandleOf(std::FILE* stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

} // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        arguments.push_back(windows::Narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

void UseUtf8Console()
{
    if (g_outputCodePage != 0)
        return;
    const UINT current = GetConsoleOutputCP();
    // No console (0), or one that takes UTF-8 already.
    if (current == 0 || current == CP_UTF8)
        return;
    if (SetConsoleOutputCP(CP_UTF8)) {
        g_outputCodePage = current;
        std::atexit(RestoreOutputCodePage);
    }
}

void AttachParentConsole()
{
    // A stream that is redirected (a file, a pipe) already goes where it should.
    const bool outMissing = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_UNKNOWN;
    const bool errMissing = GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_UNKNOWN;
    if (!outMissing && !errMissing)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (outMissing)
        (void)std::freopen("CONOUT$", "w", stdout);
    if (errMissing)
        (void)std::freopen("CONOUT$", "w", stderr);
}

bool IsTerminal(std::FILE* stream)
{
    DWORD mode = 0;
    return GetConsoleMode(HandleOf(stream), &mode) != 0;
}

bool TerminalEscapes(std::FILE* stream)
{
    // TERM is rarely set on Windows; where it is (a terminal of an MSYS or
    // Cygwin shell) and says "dumb", it is believed.
    const char* term = std::getenv("TERM");
    if (term && std::string_view(term) == "dumb")
        return false;
    const HANDLE handle = HandleOf(stream);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode))
        return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

} // namespace tavrin::platform
