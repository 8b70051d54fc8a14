#pragma once

// One run of one project file: a conversion, a restore or an export, or the
// dry run of one. This is what tavrin-convert and the desktop program call;
// they learn from its report what happened and never read the log's lines
// back. It finds the folder that really holds the project file, takes the
// folder's lock for a real run (a dry run says when another run holds it,
// as the real run would), plans, carries the plan out, saves the log and
// decides how the run ended, with the same rules for both programs.

#include "EraseVerdict.h"
#include "ExitStatus.h"
#include "Executor.h"
#include "Exporter.h"
#include "LogLines.h"
#include "Plan.h"
#include "RunLog.h"
#include "RunOutcome.h"
#include "SessionRun.h"
#include "XmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

struct RunProgress {
    std::size_t files = 0;      // region files (an export: files) handled so far
    std::size_t filesTotal = 0; // of these
    std::uint64_t bytes = 0;    // an export's bytes read to be copied
    std::uint64_t bytesTotal = 0;
    std::vector<DestinationProgress> destinations; // an export's, in the order given
};

// Why a conversion or a restore does not take repairHeaders.
inline constexpr const char* kRepairOnlyInExportMessage =
    "unfinished WAV headers are repaired only in the copies of an export; the project folder is never changed";

struct RunRequest {
    Operation operation = Operation::Convert;
    bool dryRun = false;     // plan only: predict, change nothing, save no log
    std::string destination; // an export's: the folder the copy goes into
    bool verify = false;     // an export's: read each copy back
    // An export's: the DAW sessions written into the copy once it is made
    // (WriteSessions on the copy's project file); none by default. A dry
    // run does not plan them.
    SessionFormats sessions;
    // An export's: the gig sheet of the project (GigSheet.h, the page
    // `levels --html` writes, the levels read from the card or the user's
    // cache, once for every destination) written into each copy that went
    // through, as kGigSheetName. A dry run names it.
    bool gigSheet = false;
    // An export's: copies of WAV files whose header is unfinished are
    // written with correct sizes (ExportOptions::repairHeaders). Nothing
    // else takes it: the project folder itself is never repaired.
    bool repairHeaders = false;
    // Keep every action with its final status in the report. Without it a
    // conversion or restore takes its plan track by track and holds only
    // the counts (a dry run and an export always hold their plan).
    bool keepActions = false;
    // Read each region file's header for its audio facts (RegionAudio.h)
    // wherever the plan is held: a dry run, an export, keepActions.
    bool audioFacts = true;
    // The old-project message, when a real run meets one.
    MessageCallback showMessage;
    // Asked before each file: true stops the run there, between two files.
    std::function<bool()> stopRequested;
    std::function<void(const RunProgress&)> progress;
};

struct RunReport {
    Operation operation = Operation::Convert;
    bool dryRun = false;
    // How the run ended, and tavrin-convert's exit status for it:
    // ExitStatusOf(outcome), or the worse of that and the sessions' when
    // sessions were written (ExitStatus.h).
    RunOutcome outcome = RunOutcome::Failed;
    int exitStatus = kError;
    // An old project or a track number that does not fit: what to show.
    std::string message;
    // The folder that really holds the project file, with its separator.
    std::string projectFolder;
    std::string destination; // an export's DEST/<project folder name>/
    // The actions with their final statuses (dry run: predicted), when
    // held; see RunRequest::keepActions. Its project folder is empty until
    // a plan was made.
    Plan plan;
    // The region files' moves (copies) by final status, counted as the run
    // went whether or not the actions are held: done (moved, restored or
    // copied by this run), inPlace (there before it; an export: exported
    // before), missing (at neither place), ...
    PlanSummary moves;
    std::size_t copies = 0;       // an export's files copied, the project file too
    std::size_t copiesBefore = 0; // and those exported before
    std::size_t recopied = 0;    // an export's stale copies made again
    // An export's copies made with their unfinished WAV header repaired, and
    // those whose header could not be (copied as they are; the export is
    // not the less complete for it). Dry run: predicted.
    std::size_t repaired = 0;
    std::size_t notRepaired = 0;
    std::size_t verifyFailed = 0;
    // Region files or whole tracks left behind (refused, failed, unsafe;
    // an export's files not exported), and why, from the log as written.
    std::size_t notDone = 0;
    LogCounts log;
    bool projectFileExported = false; // an export's
    bool interrupted = false;
    // An interrupted export's region files (and whole tracks) it never came
    // to: not copied either.
    std::size_t notReached = 0;
    RunProgress progress;  // how far it got (files handled of all)
    // A log is saved: logFile names it. A dry run: the real run would save
    // one (a restore that brings nothing back and leaves nothing behind
    // saves none).
    bool savesLog = false;
    std::string logFile;   // the log saved, as a full path; empty when none
    // An export with sessions, once its copy was made: what writing them
    // came to. The run's exit status is the worse of the two.
    bool sessionsRun = false;
    SessionReport sessions;
    // An export's gig sheet, when asked for: where it is (a dry run: would
    // be) in the copy, whether this run wrote it, or why not (which makes
    // the exit status kError, kInterrupted for a stopped levels' read).
    bool gigSheetAsked = false;
    std::string gigSheetFile;
    bool gigSheetWritten = false;
    std::string gigSheetReason;
    // A real run that got past the project's lock, and may from then on
    // have changed what the folder holds; false when it stopped before
    // (another run holding the project, a folder that cannot be opened).
    bool started = false;
    // An export's: the copy's project file, named as the real project file
    // is (not as the path given, which may be a link of another name), once
    // the copy holds it; empty otherwise. The copy's sessions are its.
    std::string exportedProjectFile;
    // An export's: the destination as it was asked for (`destination` is
    // empty until its folder was found); why it failed before or as it
    // began (another export holding it, no space, a folder that cannot be
    // made), when it did, while the export went on to the others (exit
    // status kError); why it dropped out during the export (its drive
    // pulled), when it did.
    std::string requestedDestination;
    std::string error;
    std::string lost;
    // An export's copies this run made or read back, with their hashes,
    // and the checksum files written for them (or why not).
    std::vector<HandledCopy> handled;
    ChecksumFilesResult checksums;
    // A conversion's dry run: region files stand at their converted names
    // already, the files a DAW session is made of (WriteSessions refuses a
    // project without any).
    bool sessionsPossible = false;
};

// An export of one project to one or more destinations in one pass (a dry
// run: the plan of each). One report per destination, in the order given;
// the export's own exit status is the worst of theirs.
struct ExportReport {
    std::vector<RunReport> destinations;
    // Whether the card may be erased now (a dry run: would be, once the
    // export ends).
    EraseVerdict verdict;
    int exitStatus = kError;
};

// Exports the project file `projectFile` (document `doc`) to every folder of
// `destinations` as RunProject exports it to one (`request.destination` is
// not read): each file read once from the card and written to every
// destination, each destination with its own lock, space check, manifest,
// log (`logs` holds one per destination, the caller's), verdict and exit status. A
// destination that cannot be used, or is lost during the export, is named
// in its report (`error`, `lost`) and the others go on. Throws
// tavrin::Error as RunProject does for what stops the whole export (the
// project's lock, an old project, a track number that does not fit), and,
// with one destination, for what stops it.
void RunExport(const XmlDoc& doc, const std::string& projectFile, const RunRequest& request,
               const std::vector<std::string>& destinations, std::vector<LogLines>& logs, ExportReport& report);

// Runs `request` on the project file `projectFile` (as the user named it),
// whose document is `doc`; the log's lines go to `log` as they are written.
// Throws tavrin::Error as the run's parts do (a folder that cannot be
// opened, another run holding the project, a track number that does not
// fit, an export's destination unusable); `report` then holds what was
// known by then (with keepActions, the plan made).
void RunProject(const XmlDoc& doc, const std::string& projectFile, const RunRequest& request, LogLines& log,
                RunReport& report);

} // namespace tavrin
