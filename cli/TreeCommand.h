#pragma once

#include "Commands.h"

// tree FILE: prints the items of the project file's tree view, one per line,
// indented by two spaces per level; returns the exit status. A reader that
// closed the pipe ends the program quietly.
int RunTreeCommand(const CommandEntry& command, Invocation& invocation);
