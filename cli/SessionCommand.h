#pragma once

#include "ProjectCommand.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tavrin {
struct SessionReport;
}

// session FILE: writes the DAW sessions of the converted project that holds
// FILE (or, with --dry-run, names them). Prints the log lines (unless quiet
// or JSON), a table for a dry run, and what it came to on standard error;
// errors are thrown as exceptions.
void RunSessionCommand(const std::string& file, const CommandOptions& options, ProjectReport& report);

// A session run as JSON: "sessions", "notConverted", "notAudio",
// "otherSampleRates" and "sessionSummary" (docs/tavrin-convert.schema.json).
nlohmann::json SessionJson(const tavrin::SessionReport& report);

// "2 sessions written in 1 region folder into /cards/S01/": what a run of
// the session command, or an export with sessions, came to.
void TellSessions(const std::string& file, const CommandOptions& options, const tavrin::SessionReport& report);
