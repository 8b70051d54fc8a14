#pragma once

#include "Plan.h"

#include <cstdio>

// Prints a plan as a table (status, action, from, to; paths relative to the
// project folder), then a summary line of its moves.
// `verb` says what "ready" files would do ("move", "go back" by default).
void PrintPlanTable(const tavrin::Plan& plan, std::FILE* out, const char* verb = nullptr);
