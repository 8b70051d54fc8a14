#pragma once

// A plan, or what a run made of it, as a JSON object:
//   {"operation": "convert" | "restore", "dryRun": bool,
//    "project": "<absolute project folder>", "outcome": "...",
//    "actions": [{"kind": "move", "from": "...", "to": "...", "status": "..."},
//                {"kind": "mkdir" | "rmdir", "path": "...", "status": "..."}, ...],
//    "summary": {...}}
// Paths are relative to the project folder with "/" between steps. A dry
// run's statuses are the predicted ones ("ready", "missing", ...); a real
// run's are "done" or why the action was not done.

#include "Plan.h"

#include <nlohmann/json.hpp>

namespace tavrin {

enum class RunOutcome {
    Done,        // carried out (or, in a dry run, would be)
    NoTrackList, // nothing to do
    OldProject,
    NumberError,
    Failed, // an error stopped it (another run busy, the folder unreadable)
};

nlohmann::json PlanToJson(const Plan& plan, bool dryRun, RunOutcome outcome);

// What a run's status reads as: "done", or the reason it was not done.
std::string ResultText(const Action& action);

// A relative path as the JSON gives it: "/" between steps, no leading one.
std::string PortablePath(const std::string& rel);

// Serialises with two-space indentation; bytes that are not UTF-8 are
// replaced rather than failing.
std::string DumpJson(const nlohmann::json& json);

} // namespace tavrin
