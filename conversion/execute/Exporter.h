#pragma once

// Export: the converted layout as a copy on another drive, the source left
// exactly as it was. This is its copier: it carries out a plan that
// ExportActions and DecideCopies made (ExportPlanner.h) in a destination
// made ready (ExportDestination.h); the run above saves its log
// (run/ProjectRun.h). A region file is copied from its track folder, or,
// when the project was converted on the card already, from its converted
// name. DEST/<project folder name>/ receives the region folders
// with the new file names, a copy of the project file and the export's log
// file. Nothing there is ever overwritten; every file is written under a
// temporary name and moved into place, so a half-written file never carries
// a final name; everything written is flushed to the destination's disk
// before the export reports success.
//
// Every copy is recorded, as it completes, in the export's manifest
// (ExportManifest.h) in DEST/<project folder name>/. Running the same export
// again skips every file already exported: a copy the manifest ties to this
// very source file (same relative name, size, modification time within two
// seconds and fingerprint; the copy's size and time as recorded). Anything
// else at a copy's name (a file of another recording of the same folder name,
// a file the manifest does not know, a copy changed since, a copy whose
// source changed with its size and time kept) is left alone and reported as
// not copied. A rerun also removes the temporary files
// a killed run left, and finishes the rest. This file's copy by an export of
// the same project file, standing as it was made, whose source changed in
// size or time since (or that an older version made short of the source it
// records), is made again ("Recopied", kStaleCopyReason). A copy is of one
// state of its source: a source that changes while it is copied, or since
// it was examined for the copy, fails it (NotCopied, with
// platform::kSourceChangedReason), nothing left at its name and no record
// of it, so the next run copies it. With `verify` every copy the run
// reports as exported is read back with its source, those exported before
// too; one of ours that differs is removed and copied again. A copy is read
// back from the disk, after it is flushed there, and so is its source: what
// the drive holds is checked, not what the system still has in memory.
//
// Its log: "Path = " (the project folder) and "Destination = " (the folder
// the copy goes to), separator lines and "SubfolderName = " lines as in the
// conversion's; "FileNotFound :  \"<name>\""; "UnsafeName :  \"<name>\"";
// "NotCopied :  \"<name>\" -> \"<copy>\" (<reason>)" for a file not copied;
// "VerifyFailed :  \"<copy>\" (<reason>)" for a copy that differed from its
// source when read back (a new copy is removed again) or could not be read;
// "Recopied :  \"<copy>\" (<reason>)" for a copy of an earlier run that
// differed from its source, or whose source changed since, copied again.
//
// With `repairHeaders` the copy of a region file whose WAV header is
// unfinished (a recording cut short: its sizes 0, stale or past the end) is
// written with the sizes of the bytes really there, as DecideCopyRepair
// decides when the file is copied; the source is never written. Its log
// line: "Repaired :  \"<name>\" (data size 0 -> 123456789 bytes)". A header
// that cannot be repaired is copied as it is, "NotRepaired :  \"<name>\"
// (cannot repair: <why>)"; it does not make the export incomplete. The
// manifest records a repaired copy with its repair, so that a rerun finds it
// exported and --verify reads its source through the same repair. This
// file's copy of an earlier run made without repair, whose header this run
// repairs, is made again ("Recopied :  \"<copy>\" (the copy's unfinished
// header was not repaired)").

#include "ChecksumFiles.h"
#include "ExportDestination.h"
#include "ExportPlanner.h"
#include "Plan.h"
#include "RunLog.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {

// How far one destination of an export has come.
struct DestinationProgress {
    std::uint64_t bytes = 0; // bytes written there
    bool lost = false;       // it dropped out (ExportResult::lost)
};

struct ExportProgress {
    std::size_t files = 0;      // files handled (copied, skipped or failed)
    std::size_t filesTotal = 0; // files to handle
    std::uint64_t bytes = 0;    // bytes read from the source to be copied
    std::uint64_t bytesTotal = 0;
    std::vector<DestinationProgress> destinations; // in the order given
};

struct ExportOptions {
    // Read each copy back from the disk (past the system's cache, after it
    // was flushed) with its source, and compare them.
    bool verify = false;
    // Copies of region files whose WAV header is unfinished (sizes 0, stale
    // or past the end) are written with the sizes of the bytes there.
    bool repairHeaders = false;
    // Asked before each file: true stops the export there.
    std::function<bool()> stopRequested;
    // Told as files and bytes are done.
    std::function<void(const ExportProgress&)> progress;
};

// A copy in the export folder that this run made or read back, with the
// XXH3-64 of its bytes: as they were written (made), or as read back.
struct HandledCopy {
    std::string copy;      // its relative name (host separators)
    std::uint64_t hash = 0;
    bool made = false;     // copied by this run; false: exported before and checked again
    bool verified = false; // read back from the disk and found equal to its source
};

struct ExportResult {
    ExportProgress done;
    // The plan's actions carried out, in the plan's order: all of them, or
    // those before the one the export stopped at (or, for a destination
    // that dropped out, the one it was lost at).
    std::size_t taken = 0;
    bool interrupted = false;
    // Why this destination dropped out of the export (its drive pulled or
    // gone, its folder no longer there); empty while it stands.
    std::string lost;
    std::vector<HandledCopy> handled; // in the order handled
    // The checksum file and the ASC MHL generation written for the copies
    // in the export folder (ChecksumFiles.h), or why not.
    ChecksumFilesResult checksums;
};

// One destination of an export: its decided plan (ExportActions,
// DecideCopies; every destination's plan holds the same actions in the
// same order, each with the status decided for that destination), the
// destination made ready (Prepare), its totals and log, and what became of
// it.
struct ExportTarget {
    Plan* plan = nullptr;
    ExportDestination* destination = nullptr;
    CopyTotals totals;
    RunLog* log = nullptr;
    ExportResult result;
};

// Carries out the decided plans of an export to every target in one pass:
// each file to be copied is read once from the source and written to every
// destination that needs it. For each destination it writes the log from
// its start, copies each file as it was decided, deciding nothing anew but
// what the disk says as it copies, and leaves each action with what
// happened to it: Done, AlreadyInPlace (exported before), or the status
// and reason that stopped it (Failed when the copy or its check failed);
// actions not taken keep their planned status. A copy of an earlier run
// made again is marked `replacesCopy`. A destination whose drive is pulled
// or whose folder goes drops out (ExportResult::lost, and a log line as far
// as it can be written); the others go on. A stop asked for stops all of
// them at the same file. The manifest is compacted at the end, and the
// checksum files written for every copy it records with a hash
// (ChecksumFiles.h: an xxhsum file, an ASC MHL generation); the log is not
// saved here.
void CopyExportToAll(std::vector<ExportTarget>& targets, const ProjectIdentity& project,
                     const ExportOptions& options);

// The same for one destination.
ExportResult CopyExport(Plan& plan, ExportDestination& destination, const ProjectIdentity& project,
                        const CopyTotals& totals, RunLog& log, const ExportOptions& options);

} // namespace tavrin
