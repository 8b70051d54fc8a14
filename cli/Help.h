#pragma once

#include "Commands.h"

// --version.
void PrintVersion();

// --help: the program, its commands, options and exit statuses.
void PrintHelp();

// COMMAND --help.
void PrintCommandHelp(const CommandEntry& command);
