#pragma once

// The log's vocabulary: every line a conversion, a restore or an export
// writes, in the one form each has, and the count of each kind as the lines
// are written, so that nobody above has to read the lines back to learn
// what happened. Names and paths are given as they are; control characters
// in them are escaped here.

#include "LogLines.h"
#include "Plan.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// How many lines of each kind a run wrote, and why region files were left
// behind.
struct LogCounts {
    std::size_t fileNotFound = 0;
    std::size_t notMoved = 0;
    std::size_t unsafeName = 0; // region files and whole tracks
    std::size_t notRestored = 0;
    std::size_t notCopied = 0;
    std::size_t verifyFailed = 0;
    std::size_t recopied = 0;
    std::size_t repaired = 0;    // copies whose unfinished WAV header was repaired
    std::size_t notRepaired = 0; // copies whose unfinished header could not be (made as their source)
    std::size_t folderNotRemoved = 0;
    std::size_t manifestNotUnderstood = 0; // lines of an export's manifest left out
    std::size_t journalsLeft = 0; // claim journals not ours, left where they are
    // A run that writes DAW sessions.
    std::size_t sessionsWritten = 0;
    std::size_t sessionsNotWritten = 0;
    std::size_t notConverted = 0;
    std::size_t notAudio = 0;
    std::size_t otherSampleRate = 0;
    // Why files were not handled, in the order the log first gives each:
    // "unsafe name", the reason of a NotMoved, NotRestored or NotCopied
    // line, "verify failed: <reason>".
    std::vector<std::pair<std::string, std::size_t>> whys;
    // Why an export's copy of the project file was not made; empty when it
    // was (or the run is no export).
    std::string projectFileNotCopied;

    // Lines that tell of a listed region file (or a whole track) left where
    // it was: refused, failed, or unsafe.
    std::size_t LeftBehind() const { return notMoved + unsafeName + notRestored + notCopied; }
};

class RunLog {
public:
    explicit RunLog(LogLines& lines) : lines_(lines), counts_(own_) {}
    // Counting into `counts` (a run's result), which must outlive the log.
    RunLog(LogLines& lines, LogCounts& counts) : lines_(lines), counts_(counts) {}
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    // Starts the log anew: "Path = <project folder>".
    void Begin(const std::string& projectFolder);
    // A second part of the same run's lines (an export's sessions): a
    // separator line, then "Path = <folder>"; the earlier lines stay.
    void Continue(const std::string& folder);
    void Destination(const std::string& folder); // "Destination = <folder>"
    void Separator();
    // Where the check of the tracks stopped (an old project, a number that
    // does not fit): the lines of the tracks before it are left out, their
    // separator lines kept, then "SubfolderName = <folder>". Follows Begin.
    void StoppedAt(std::size_t tracksBefore, const std::string& trackFolder);
    void Subfolder(const std::string& trackFolder); // "SubfolderName = <folder>"
    void FileNotFound(const std::string& name);
    void UnsafeName(const std::string& name);
    void NotMoved(const std::string& name, const std::string& target, const std::string& why);
    void NotRestored(const std::string& converted, const std::string& original, const std::string& why);
    void NotCopied(const std::string& name, const std::string& copy, const std::string& why);
    // The same line for an export's copy of the project file itself, which
    // is no region file: counted apart (projectFileNotCopied), not among
    // the region files left behind.
    void ProjectFileNotCopied(const std::string& name, const std::string& copy, const std::string& why);
    void VerifyFailed(const std::string& copy, const std::string& why);
    void Recopied(const std::string& copy, const std::string& why);
    // An export's destination that could no longer be reached (its drive
    // pulled): nothing more was tried there.
    void DestinationLost(const std::string& folder, const std::string& why);
    // An export's checksum file or ASC MHL generation that was not written
    // (a history found there that is not ours to add to, a failed write):
    // the copies stand all the same.
    void ChecksumsNotWritten(const std::string& why);
    // Export: the copy of the region file `name` got a whole header
    // ("Repaired :  \"<name>\" (data size 0 -> 123456789 bytes)"), or its
    // unfinished header could not be repaired and it was copied as it is
    // ("NotRepaired :  \"<name>\" (cannot repair: <why>)").
    void Repaired(const std::string& name, const HeaderFix& fix);
    void NotRepaired(const std::string& name, const HeaderFix& fix);
    void FolderNotRemoved(const std::string& folder);
    // Export: lines of the manifest of earlier runs that were neither
    // records nor comments, left out ("ManifestNotUnderstood :  \"<file>\"
    // (<n> lines not understood, left out)").
    void ManifestNotUnderstood(const std::string& manifest, std::size_t lines);
    // A claim journal found not to be ours, left where it is and never
    // acted on: "JournalLeft :  \"<journal>\" (<why>)".
    void JournalLeft(const std::string& journal, const std::string& why);
    void ExportStopped(std::size_t files, std::size_t total);
    // DAW sessions: "Session :  \"<session file>\"" for one written,
    // "SessionNotWritten :  \"<session file>\" (<reason>)",
    // "NotConverted :  \"<region file>\"" for a region file still in its
    // track folder, "NotAudio :  \"<file>\" (<reason>)" for a converted
    // file left out, "OtherSampleRate :  \"<file>\" (<rate> Hz; the session
    // runs at <rate> Hz)".
    void SessionWritten(const std::string& file);
    void SessionNotWritten(const std::string& file, const std::string& why);
    void NotConverted(const std::string& file);
    void NotAudio(const std::string& file, const std::string& why);
    void OtherSampleRate(const std::string& file, const std::string& why);
    // A temporary file or folder a killed run of ours left, removed:
    // "LeftoverRemoved :  \"<file>\"".
    void LeftoverRemoved(const std::string& file);

    const LogCounts& Counts() const { return counts_; }
    LogLines& Lines() { return lines_; }

private:
    void Why(std::string why);
    void NotCopiedLine(const std::string& name, const std::string& copy, const std::string& why);

    LogLines& lines_;
    LogCounts own_;
    LogCounts& counts_;
};

} // namespace tavrin
