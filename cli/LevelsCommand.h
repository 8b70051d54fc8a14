#pragma once

#include "Commands.h"

#include <nlohmann/json.hpp>

namespace tavrin {
struct LevelsReport;
}

// levels FILE...: each take's levels of each project, through the run
// layer's ReadProjectLevels; --clear-cache first empties the levels cache.
int RunLevelsCommand(const CommandEntry& command, Invocation& invocation);

// A levels run as JSON: "tracks" and "levelsSummary"
// (docs/tavrin-convert.schema.json).
nlohmann::json LevelsJson(const tavrin::LevelsReport& report);
