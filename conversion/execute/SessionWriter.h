#pragma once

// Writes a session plan's DAW sessions into the folder, each in its region
// folder, never over anything: a REAPER project as a new file under the
// first of its numbered names that nothing holds (as a log file gets its
// name), an Ardour session in a folder of its own, the first of its
// numbered names not taken, made by this run. Logs a line per session
// written or not, and the plan's notes (region files not converted, files
// left out, files at another rate) before them.

#include "ConfinedFolder.h"
#include "RunLog.h"
#include "SessionPlanner.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

enum class SessionFormat { Reaper, Ardour };

// "reaper", "ardour".
std::string_view SessionFormatText(SessionFormat format);

// One session, written or not.
struct SessionResult {
    SessionFormat format = SessionFormat::Reaper;
    std::string regionFolder; // "001/"
    // The session file, relative to the folder ("001/DemoSong 001.RPP");
    // for one not written, the name it was to get.
    std::string file;
    bool written = false;
    std::string reason; // why not
    std::size_t tracks = 0;
    std::uint32_t sampleRate = 0;
};

// Logs the plan's notes: NotConverted, NotAudio and OtherSampleRate lines.
void LogSessionNotes(const SessionPlan& plan, RunLog& log);

// Writes the plan's sessions of the formats asked for into `folder` (the
// plan's folder, open) and logs each; returns them in the plan's order,
// REAPER's before Ardour's for each region folder.
std::vector<SessionResult> WriteSessionFiles(const SessionPlan& plan, const SessionFormats& formats,
                                             platform::ConfinedFolder& folder, RunLog& log);

// What a killed run of ours left in the plan's region folders (a session
// being written) goes before any session is written: removed and each
// logged, or for a dry run predicted by the same rule (PredictLeftovers).
// Either way the names (relative to `folder`) are appended to `leftovers`.
void ClearSessionLeftovers(const SessionPlan& plan, bool dryRun, platform::ConfinedFolder& folder, RunLog& log,
                           std::vector<std::string>& leftovers);

// What a dry run predicts: each session as the plan names it, not written;
// one the plan finds cannot be written carries the reason the real run
// would give.
std::vector<SessionResult> PredictedSessions(const SessionPlan& plan, const SessionFormats& formats);

} // namespace tavrin
