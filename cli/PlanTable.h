#pragma once

#include "Plan.h"

#include <cstdio>

// Prints a plan as a table (status, action, from, to; paths relative to the
// project folder), then a summary line of its moves.
void PrintPlanTable(const tavrin::Plan& plan, std::FILE* out);
