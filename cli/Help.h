#pragma once

#include "Commands.h"

// --version.
void PrintVersion();

// --help: the program, its commands, options and exit statuses.
void PrintHelp();

#include <cstddef>
#include <string>

// The width help is written to: a terminal's 80 columns.
inline constexpr std::size_t kHelpWidth = 80;

// COMMAND's usage line, "Usage: tavrin-convert COMMAND OPTIONS OPERANDS",
// wrapped at kHelpWidth between option groups, each further line indented
// under the first option; ends with a line feed.
std::string UsageLine(const CommandEntry& command);

// COMMAND --help.
void PrintCommandHelp(const CommandEntry& command);
