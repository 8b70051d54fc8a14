#pragma once

// convert, restore and export: one handler, for they are one run of the
// run layer's RunProject told apart by its operation; what they print
// differs only where an export copies rather than moves.

#include "Commands.h"

int RunConvertCommand(const CommandEntry& command, Invocation& invocation);
int RunRestoreCommand(const CommandEntry& command, Invocation& invocation);
// FILE... DEST...: every project copied to every destination in one pass.
int RunExportCommand(const CommandEntry& command, Invocation& invocation);
