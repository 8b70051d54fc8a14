#pragma once

// The folders of a real export, made ready before anything is copied: the
// project folder it reads, the destination (made as rsync makes it, when
// only its parent is there) and the export's folder DEST/<project folder
// name>/ in it, held by its lock for the whole run so that one export at a
// time writes there. What a killed run left in the export's folder is
// finished first (a copy half placed, on a card without a never-replacing
// rename) and its temporary files removed, before anything standing there
// is judged; a claim journal not ours is left and reported. The dry run
// looks at the same folders without making, taking or clearing anything
// (PlanExport).

#include "ConfinedFolder.h"
#include "ExportManifest.h"
#include "ExportPlanner.h"
#include "Plan.h"
#include "ProjectLock.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

class ExportDestination {
public:
    // Opens the project folder of the (real) `projectFile` and the
    // destination, made when only its parent is there; when the export's
    // folder is there, takes it (its lock, a killed run's leftovers) and
    // reads its manifest. Throws tavrin::Error as LocateExport does, when a
    // folder cannot be made or opened, when another export holds the
    // export's folder and when its manifest cannot be read.
    ExportDestination(const std::string& projectFile, const std::string& destination);
    ExportDestination(const ExportDestination&) = delete;
    ExportDestination& operator=(const ExportDestination&) = delete;

    const ExportPlace& Where() const { return where_; }
    platform::ConfinedFolder& Source() { return source_; }
    // The export's folder; null while it is not there.
    platform::ConfinedFolder* Out() { return outOpen_ ? &out_ : nullptr; }
    ExportManifest& Manifest() { return manifest_; }
    // Why a claim journal found in the export's folder was left where it
    // is (not ours); empty when there was none or it was ours.
    const std::string& JournalLeft() const { return journalLeft_; }
    // The temporary files and folders of a killed run removed, as their
    // log lines name them.
    const std::vector<std::string>& Leftovers() const { return leftovers_; }
    // The permission bits of the folders the copies go into: the project
    // folder's, so that a private recording stays private on the other drive.
    std::uint32_t FolderMode() const { return folderMode_; }

    // Before the first copy of `plan`: throws when the destination's drive
    // has less than `bytes` free ("Not enough space ..."); makes and takes
    // the export's folder when it is not there yet; removes what a killed
    // run left in the folders the plan's copies go into.
    void Prepare(const Plan& plan, std::uint64_t bytes);

    // Flushes all that was written to the destination's drive; throws
    // "Unable to write to ..." when it cannot.
    void Sync();

private:
    void Take();

    platform::ConfinedFolder source_, dest_, out_;
    ExportPlace where_;
    bool outOpen_ = false;
    platform::ProjectLock lock_;
    ExportManifest manifest_;
    std::string journalLeft_;
    std::vector<std::string> leftovers_;
    std::uint32_t folderMode_ = 0777;
};

} // namespace tavrin
