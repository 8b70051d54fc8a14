#pragma once

#include "Plan.h"

#include <string>

struct ProjectCommandOptions {
    bool dryRun = false; // plan and show, change nothing
    bool json = false;   // one JSON document on standard output instead of the log lines
};

// convert / restore FILE: plans the project folder that really holds FILE and
// carries the plan out (or shows it); returns the exit status.
int RunProjectCommand(tavrin::Operation operation, const std::string& file, const ProjectCommandOptions& options);
