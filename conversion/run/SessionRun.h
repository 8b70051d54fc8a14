#pragma once

// The DAW sessions of one converted project: what tavrin-convert's
// `session` command, an export with sessions and the desktop program's
// "Write DAW sessions" call. It finds the folder that really holds the
// project file, takes its lock for a real run (a dry run says when another
// run holds it), plans the sessions (PlanSessions), writes them and decides
// how the run ended, with the same rules for both programs. It saves no log
// file: its lines go to `log` as they are made.

#include "ExitStatus.h"
#include "LevelsRun.h"
#include "LogLines.h"
#include "Plan.h"
#include "RunLog.h"
#include "RunOutcome.h"
#include "SessionPlanner.h"
#include "SessionWriter.h"
#include "XmlDoc.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavrin {

// Why a run writes no session: no region file of the project stands at its
// converted name.
inline constexpr const char* kNotConvertedMessage =
    "not converted: no region file stands at its converted name; convert or export the project first";
// Or none of those it found is audio it can read.
inline constexpr const char* kNoAudioMessage = "no region file at its converted name is audio that can be read";

// session --skip-silent: every track that has a region file at its
// converted name is silent, and none is left to write a session of.
inline constexpr const char* kAllSilentMessage =
    "every track with a region file at its converted name is silent; no session to write (--skip-silent)";
// Ctrl-C while the levels were read for --skip-silent.
inline constexpr const char* kLevelsInterruptedMessage =
    "interrupted while the levels were read; no session was written";

// What a take of unfinished region files is told: how a DAW loads them.
inline constexpr const char* kUnfinishedTakeNote = "unfinished headers, which Ardour loads short or empty";

struct SessionRequest {
    SessionFormats formats = SessionFormats::All();
    bool dryRun = false; // plan only: name the sessions, write nothing
    // Leave silent tracks out of every session (tavrin-convert session
    // --skip-silent): the levels of every take are read as ReadProjectLevels
    // reads them (from the user's cache when it knows a file as it stands),
    // and each track whose every take is silent (SilentTracks) is left out
    // by the plan, for the dry run and the run alike. An export's sessions
    // never leave anything out.
    bool skipSilent = false;
    LevelsRequest levels; // with skipSilent: the cache, progress and stop of that read
};

struct SessionReport {
    bool dryRun = false;
    // tavrin-convert's exit status: 0 when every session was written and
    // every listed region file is in one; 5 when some region files are not
    // converted, missing or no audio, or a session is not written because
    // its DAW would not load it as written (`unloadable`); 3 and 4 as
    // for a conversion; 1 for an error: a project not converted at all (its
    // `message`), a session that could not be written, a track number that
    // does not fit.
    int exitStatus = kError;
    PlanOutcome outcome = PlanOutcome::Ready;
    std::string message; // why it stopped, when it did
    std::string projectFolder; // the folder that really holds the project file, with its separator
    // Dry run: as the run would name them, not written; those the run
    // would not write have their reason.
    std::vector<SessionResult> sessions;
    std::size_t regionFolders = 0;
    std::size_t written = 0;
    std::size_t failed = 0; // a dry run: those it finds cannot be written
    std::size_t unloadable = 0; // not written (or would not be): the DAW would not find their files
    std::size_t converted = 0;  // region files found at their converted names
    std::size_t inSessions = 0; // of them, in a session
    std::vector<std::string> notConverted;
    std::size_t missing = 0;
    std::vector<SessionFileNote> notAudio;
    std::vector<SessionFileNote> otherRate;
    std::vector<UnfinishedTake> unfinished;
    // What a killed run of ours left in the region folders, removed before
    // the sessions were written (a dry run: would be), relative to the
    // project folder.
    std::vector<std::string> leftovers;
    // With skipSilent: the silent tracks left out of the sessions (a dry
    // run: that would be), each with its files, and why the levels could
    // not be cached, when they could not.
    bool skipSilent = false;
    std::vector<SkippedTrack> silentTracks;
    std::string levelsCacheProblem;
    LogCounts log;
};

// Writes the sessions of `request` for the project file `projectFile` (as
// the user named it), whose document is `doc`; the log's lines go to `log`.
// Throws tavrin::Error as its parts do (a folder that cannot be opened,
// another run holding the project).
void WriteSessions(const XmlDoc& doc, const std::string& projectFile, const SessionRequest& request, LogLines& log,
                   SessionReport& report);

} // namespace tavrin
