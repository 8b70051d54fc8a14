#pragma once

#include "Commands.h"

#include <nlohmann/json.hpp>

#include <string>

namespace tavrin {
struct SessionReport;
}

// session FILE...: writes the DAW sessions of each converted project through
// the run layer's WriteSessions (or, with --dry-run, names them).
int RunSessionCommand(const CommandEntry& command, Invocation& invocation);

// A session run as JSON: "sessions", "notConverted", "notAudio",
// "otherSampleRates" and "sessionSummary" (docs/tavrin-convert.schema.json).
nlohmann::json SessionJson(const tavrin::SessionReport& report);

// "2 sessions written in 1 region folder into /cards/S01/": what a run of
// the session command, or an export with sessions, came to.
void TellSessions(const std::string& file, const CommandOptions& options, const tavrin::SessionReport& report);
