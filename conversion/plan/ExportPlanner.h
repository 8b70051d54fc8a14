#pragma once

// What an export would do, changing nothing: where its destination really
// lies and whether it may be used, its actions (each region file's copy
// where the conversion would put it, then the project file's copy) and the
// decision for each copy. The real export plans with the same functions
// once its folder is made ready (ExportDestination.h) and carries the plan
// out (Exporter.h), so that a dry run and the run agree in rule and in
// words; the dry run is the plan itself (PlanExport).

#include "ConfinedFolder.h"
#include "ExportManifest.h"
#include "Plan.h"
#include "XmlDoc.h"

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

// Where the export of one project file goes.
struct ExportPlace {
    std::string projectFolder; // the folder holding the project file, with its separator
    std::string fileName;      // the project file's name in it
    std::string projectName;   // the project folder's own name
    DestinationPlace place;    // where the destination really lies
    std::string destination;   // the destination as named, with its trailing separator
    std::string folder;        // the export's folder: DEST/<project folder name>/
};

// Opens `source` on the folder of the (real) project file `projectFile` and
// finds where its export into `destination` goes. Throws tavrin::Error when
// the project folder cannot be opened or has no name, when the parent of a
// destination not made yet cannot be opened (PlaceOf), and when the
// destination is the project folder, lies in it or holds it.
ExportPlace LocateExport(platform::ConfinedFolder& source, const std::string& projectFile,
                         const std::string& destination);

// Reads the manifest of the export's folder `out` (shown as `folder`).
// Throws "Unable to read ..." when what stands at its name cannot be read as
// one: that stops the dry run as it stops the run.
void LoadExportManifest(ExportManifest& manifest, platform::ConfinedFolder& out, const std::string& folder);

// The project file an export copies, as its records name it: its name and
// the XXH3-64 of its bytes.
struct ProjectIdentity {
    std::string file;
    std::uint64_t hash = 0;
};
ProjectIdentity IdentifyProject(platform::ConfinedFolder& source, const std::string& fileName);

// The export's actions, not yet decided: each region file's move as the
// conversion plans it (without looking at the disk), a copy, group by
// group, then the project file's copy (CopyProjectFile, `fileName`). A
// plan its checks stop (no track list, an old project, a number that does
// not fit) has none.
Plan ExportActions(const XmlDoc& doc, const std::string& projectFolder, const std::string& fileName);

// What the copies of a plan need: the files to copy and their bytes.
struct CopyTotals {
    std::size_t files = 0;
    std::uint64_t bytes = 0;
};

struct CopyPlanOptions {
    bool repairHeaders = false;  // CopyDecider::repairHeaders
    bool predictRepairs = false; // CopyDecider::predictRepairs: the dry run
    bool audioFacts = true;      // read each region file's audio facts into the plan
};

// Decides every copy of a Ready export plan (CopyDecider) against the
// export's folder `out` (null when it is not there yet) and the manifest of
// earlier runs, and reads the region files' audio facts when asked.
CopyTotals DecideCopies(Plan& plan, platform::ConfinedFolder& source, platform::ConfinedFolder* out,
                        const ExportManifest& manifest, const ProjectIdentity& project,
                        const CopyPlanOptions& options);

// The dry run of an export of the (real) project file `projectFile` into
// `destination`: its whole plan, each copy decided, changing nothing. Throws
// what would stop the real run before it copies, in the same words: a
// folder that cannot be used, the manifest unreadable, another export
// holding the export's folder, too little space.
Plan PlanExport(const XmlDoc& doc, const std::string& projectFile, const std::string& destination,
                const CopyPlanOptions& options);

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
    // kStaleCopyReason): what another recording of the same folder name left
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
    // files and bytes to copy. The project file's copy (CopyProjectFile)
    // has no converted name and no header to repair.
    void Decide(Action& action);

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
