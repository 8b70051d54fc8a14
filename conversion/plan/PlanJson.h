#pragma once

// A plan, or what a run made of it, as the JSON object tavrin-convert --json
// builds its documents from (docs/tavrin-convert.schema.json):
//   {"operation": "convert" | "restore" | "export", "dryRun": bool,
//    "project": "<absolute project folder>",
//    "actions": [{"kind": "move" | "copy", "from": "...", "to": "...", "status": "...",
//                 "audio": {...}},
//                {"kind": "mkdir" | "rmdir", "path": "...", "status": "..."}, ...],
//    "summary": {...}}
// Paths are relative to the project folder with "/" between steps. A dry
// run's statuses are the predicted ones ("ready", "missing", ...); a real
// run's are "done" or why the action was not done. A plan that stopped
// before its first action (an old project, a track number that does not
// fit, no track list) has no actions.

#include "Plan.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace tavrin {

// The version of the documents' shape; it goes up when a reader of the
// old shape would misread the new one.
inline constexpr int kJsonSchemaVersion = 1;

// An export's moves are copies ("kind": "copy"); its last action, the copy
// of the project file, is marked "projectFile": true and left out of the
// summary, which counts region files only; "destination" names the folder
// the copy goes to.
nlohmann::json PlanToJson(const Plan& plan, bool dryRun);

// A region file's audio facts:
//   {"container": "wav" | "rf64" | "w64" | "aiff" | "other", "sampleRate": 48000,
//    "channels": 2, "bitsPerSample": 24, "frames": 115200000, "seconds": 2400.0,
//    "header": "ok" | "unfinished" | "unreadable"}
// with "flags": ["otherSampleRate", "otherLength"] (those that hold) for a
// file that stands out in its region folder. Every move or copy whose file
// the plan read as audio carries it as "audio".
nlohmann::json AudioToJson(const RegionAudio& audio);

// What a run's status reads as: "done", or the reason it was not done.
std::string ResultText(const Action& action);


// Serialises with two-space indentation. A string that is not valid UTF-8
// (a file name is any bytes on most systems) is written with each byte that
// is not part of a valid sequence replaced by U+FFFD, and its exact bytes
// follow beside it in lowercase hexadecimal, under its name followed by
// "Bytes": {"from": "Ch\uFFFD/Region_1.wav", "fromBytes": "4368ff2f..."}.
// Takes the document by value: move a large one in.
std::string DumpJson(nlohmann::json json);

} // namespace tavrin
