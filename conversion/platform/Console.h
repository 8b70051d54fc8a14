#pragma once

// What a program needs of its own command line and console, alike on every
// system: the arguments as UTF-8 texts, output that shows every name, and a
// progress line that can be redrawn.

#include <cstdio>
#include <string>
#include <vector>

namespace tavrin::platform {

// The program's arguments as UTF-8 texts, its name first. On Windows they are
// taken from the system as UTF-16 (the `argv` the C runtime builds is in the
// ANSI code page, which cannot hold every name: a folder named in Japanese on
// a German system would arrive as question marks); elsewhere `argv` itself.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Makes the console show the UTF-8 the program writes as the characters they
// are, for the rest of the program's life. On Windows the console's output
// code page is set to UTF-8 and the one it had is set back when the program
// ends; elsewhere the terminal already takes the locale's UTF-8.
void UseUtf8Console();

// For a program without a console of its own (a Windows GUI program): lets
// standard output and standard error reach the console of the program that
// started it, where they are not redirected already. Nothing elsewhere.
void AttachParentConsole();

// True when `stream` (stdout or stderr) is a terminal that takes the escape
// sequences of a redrawn line ("\033[K", clear to the end of the line). On
// Windows, virtual-terminal processing is turned on for the console first;
// a console that cannot (before Windows 10) answers false, and a caller then
// redraws with carriage returns and spaces alone. A terminal whose TERM is
// "dumb" (on POSIX systems also one with no TERM) takes none.
bool TerminalEscapes(std::FILE* stream);

// True when `stream` is a terminal (a console on Windows) at all.
bool IsTerminal(std::FILE* stream);

} // namespace tavrin::platform
