#include "ExportDestination.h"

#include "ClaimJournal.h"
#include "Error.h"
#include "Files.h"

#include <unordered_set>

namespace tavrin {

ExportDestination::ExportDestination(const std::string& projectFile, const std::string& destination)
    : where_(LocateExport(source_, projectFile, destination))
{
    std::string reason;
    if (!where_.place.exists) {
        // Made as rsync makes it: the folder itself, when its parent is there.
        if (!platform::CreateFolder(destination, 0777, &reason))
            throw Error(FormatText("Unable to create folder \"%s\": %s", {destination, reason}));
    }
    if (!dest_.Open(destination, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {destination, reason}));
    outOpen_ = out_.Open(where_.folder);
    if (outOpen_) {
        Take();
        LoadExportManifest(manifest_, out_, where_.folder);
    }
    if (platform::Entry root; source_.Examine("", root) == platform::Examined::Ok && root.mode != 0)
        folderMode_ = root.mode & 0777;
}

// One export at a time into one folder; what a killed one left there is
// finished first, before anything standing there is judged.
void ExportDestination::Take()
{
    std::string why;
    switch (lock_.TryLock(where_.folder, &why)) {
    case platform::ProjectLock::Result::Locked: break;
    case platform::ProjectLock::Result::Busy: throw Error(FormatText(platform::kBusyFormat, {where_.folder}));
    case platform::ProjectLock::Result::Failed:
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {where_.folder, why}));
    }
    if (const platform::ClaimJournal journal = out_.FinishInterruptedMoves();
        journal.verdict == platform::ClaimJournal::Verdict::NotOurs)
        journalLeft_ = journal.why;
    out_.RemoveLeftoverTemporaries("", &leftovers_);
}

void ExportDestination::Prepare(const Plan& plan, std::uint64_t bytes)
{
    CheckSpace(dest_, where_.destination, bytes);
    if (!outOpen_) {
        // With the system's reason ("Permission denied" where the user may
        // not write).
        std::string reason;
        if (!platform::CreateFolder(where_.folder, folderMode_, &reason))
            throw Error(FormatText("Unable to create folder \"%s\": %s", {where_.folder, reason}));
        if (!out_.Open(where_.folder, &reason))
            throw Error(FormatText(platform::kUnableToOpenFolderFormat, {where_.folder, reason}));
        outOpen_ = true;
        Take();
    }
    // What a killed run left in the region folders is ours to clear away.
    std::unordered_set<std::string> folders;
    for (const Action& action : plan.actions)
        if (const std::string folder = FolderOf(action.to); folder.size() > 1 && folders.insert(folder).second)
            out_.RemoveLeftoverTemporaries(folder, &leftovers_);
}

void ExportDestination::Sync()
{
    if (std::string reason; !out_.Sync(&reason))
        throw Error(FormatText("Unable to write to \"%s\": %s", {where_.folder, reason}));
}

} // namespace tavrin
