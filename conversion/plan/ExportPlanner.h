#pragma once

// What an export would do, changing nothing: where its destination really
// lies and whether it may be used, and the decision for each copy. The real
// export decides each copy with the same function before it copies (see
// Exporter.h), so that a dry run and the run agree in rule and in words.

#include "ConfinedFolder.h"
#include "ExportManifest.h"
#include "Plan.h"

#include <cstdint>
#include <string>
#include <unordered_set>

namespace tavrin {

// Why a file standing at a copy's name is not taken for the copy.
inline constexpr const char* kNotThisCopyReason = "target exists and is not this file's copy";
inline constexpr const char* kCopyChangedReason = "target exists and was changed since it was exported";
// Why this file's copy of an earlier run is made again by an export that
// repairs headers.
inline constexpr const char* kUnrepairedCopyReason = "the copy's unfinished header was not repaired";
// Why this file's copy of an earlier run, standing as it was made, is made
// again: its source is no longer the state it was made of.
inline constexpr const char* kStaleCopyReason = "the source changed since it was copied";

// Modification times closer than two seconds are the same: FAT drives keep
// them to two seconds.
bool NearTimes(std::int64_t a, std::int64_t b);

// The last step of a folder path, without separators.
std::string LastStep(std::string folder);

// Where the destination the user named really lies: its real path, links
// resolved, or, for one not made yet, its parent's real path and its name.
struct DestinationPlace {
    bool exists = false;
    std::string real;   // with a trailing separator
    std::string parent; // the folder that holds it, as named
};

// Throws tavrin::Error when the parent of a destination not made yet cannot
// be opened.
DestinationPlace PlaceOf(const std::string& destination);

// Throws when DEST, or DEST/<project folder name>, is the project folder,
// lies inside it or holds it: by real paths and by identity (device and
// inode), so that no link, bind mount or second name gets around it.
void RefuseInsideProject(platform::ConfinedFolder& source, const std::string& projectFolder,
                         const std::string& destination, const DestinationPlace& place, const std::string& projectName);

// Throws when the drive of `folder` (named `shown`) has less free space than
// `needed` bytes: the same check for the dry run and the real run.
void CheckSpace(const platform::ConfinedFolder& folder, const std::string& shown, std::uint64_t needed);

// Decides each copy of an export: its status and reason, from the source
// folder, the export's folder as it stands (null when it is not there yet)
// and the manifest of earlier runs.
class CopyDecider {
public:
    CopyDecider(platform::ConfinedFolder& source, const ExportManifest& manifest)
        : source_(source), manifest_(manifest)
    {
    }

    // The export's folder as it stands, or null. A claim of ours that a
    // killed run left there half done is judged here: the real run finishes
    // it before deciding (Exporter), so the dry run decides as if finished.
    void SetOut(platform::ConfinedFolder* out);

    // An export that repairs unfinished WAV headers: this file's copy made
    // by an earlier run as its source, whose header DecideCopyRepair would
    // repair now, is made again (Ready, replacesCopy, kUnrepairedCopyReason).
    // So is, in any export, this file's copy made by an earlier export of
    // this very project file (`projectFile`, `projectHash`), standing as it
    // was made, whose source changed since (Ready, replacesCopy,
    // kStaleCopyReason): what another session of the same folder name left
    // is never taken for it.
    bool repairHeaders = false;
    std::string projectFile;       // the project file's name
    std::uint64_t projectHash = 0; // the XXH3-64 of its bytes
    // With repairHeaders, the dry run: each region file's copy to be made is
    // told what its header would get (action.header), as the copy decides it.
    bool predictRepairs = false;

    // Ready (to be copied), AlreadyInPlace (exported before: the manifest
    // ties the copy to this very source), MissingSource, TargetTaken (with
    // why), FolderIsLink or FolderBlocked (a link or a file standing where
    // the copy's folder must be), or what stops reading the source. A region file missing in its
    // track folder is copied from its converted name when the project was
    // converted on the card (`action.from` is changed to it). Counts the
    // files and bytes to copy.
    void Decide(Action& action, bool regionFile);

    std::size_t filesToCopy = 0;
    std::uint64_t bytesToCopy = 0;

private:
    // What the file standing at a copy's name is to this source.
    enum class Standing {
        Copy,      // its copy: made of it, both unchanged since
        StaleCopy, // a copy of it by this project's export, unchanged since, of a state it is no longer in
        Other,     // anything else (`why`)
    };
    Standing StandingOf(const Action& action, const platform::Entry& source, const platform::Entry& copy,
                        std::string& why);
    ActionStatus FolderWay(const std::string& folder, std::string& reason);
    // What stands at `rel` in the export's folder once the pending claim is
    // finished.
    platform::Examined ExamineCopy(const std::string& rel, platform::Entry& entry, std::string* reason);

    platform::ConfinedFolder& source_;
    platform::ConfinedFolder* out_ = nullptr;
    const ExportManifest& manifest_;
    std::unordered_set<std::string> claimed_;
    platform::ClaimJournal pending_;
};

} // namespace tavrin
