#pragma once

// What the project folder will hold after the actions planned so far: what
// the disk holds, as changed by the plan's own moves, new folders and
// removed folders. Planners ask it instead of the disk, so that a plan
// predicts what happens when its actions are carried out in order. It reads
// each folder's listing once rather than examining entry after entry.

#include "ConfinedFolder.h"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tavrin {

class FolderView {
public:
    explicit FolderView(platform::ConfinedFolder& disk) : disk_(disk) {}

    struct Seen {
        platform::Examined examined = platform::Examined::Ok;
        platform::Entry entry; // from a listing: the type only
        std::string reason;
        bool changed = false; // by the plan
        bool untold = false;  // listed without its type: examined when asked for
    };

    // The entry at `rel` (a trailing separator is ignored).
    const Seen& Look(std::string_view rel);
    // The same, with everything the system tells of the entry (its size and
    // identity), asked of the disk unless the plan changed it.
    Seen Exact(std::string_view rel);

    // The plan takes the entry away (the source of a move, a removed folder).
    void Remove(std::string_view rel);
    // The plan puts an entry there (the target of a move, a new folder).
    void Add(std::string_view rel, const platform::Entry& entry);

    // What a run does before its plan: it finishes the move a killed run
    // left half done, as ConfinedFolder::JudgeClaimJournal judged it.
    void FinishInterruptedMove(const platform::ClaimJournal& judged);

    // True when `folder` is a folder that will hold nothing.
    bool WillBeEmpty(std::string_view folder);

private:
    // One folder: its listing, as changed by the plan.
    struct Folder {
        platform::Examined examined = platform::Examined::Ok; // of its listing
        std::string reason;
        bool fromDisk = false;
        // The listed names in lower case, made at the first name not listed.
        std::unordered_set<std::string> folded;
        bool foldedMade = false;
        // The names the plan put here, in lower case, to their spelling: on a
        // file system that ignores case they are taken in every case.
        std::unordered_map<std::string, std::string> added;
        std::unordered_map<std::string, Seen> entries;
    };

    static std::string_view Key(std::string_view rel);
    Folder& FolderAt(std::string_view folder);
    Seen& Entry(std::string_view key);
    Seen Missed(Folder& folder, std::string_view key, std::string_view name);
    // True when the project's file system ignores case (FAT and exFAT cards,
    // Windows, macOS): asked of the disk once, with a listed name in
    // another case.
    bool IgnoresCase();

    platform::ConfinedFolder& disk_;
    std::unordered_map<std::string, Folder> folders_;
    // The folders used last: a plan goes back and forth between a track
    // folder and region folders.
    std::string_view recentKey_[2];
    Folder* recent_[2] = {nullptr, nullptr};
    Seen root_;
    bool rootSeen_ = false;
    int ignoresCase_ = -1; // not asked yet
};

// A file stands there: a file, a special file, or a link to anything but a
// folder (a link is moved as the link).
bool IsFileLike(const platform::Entry& entry);

// A region file stands there, for a run that counts what is in place: a
// file, or a link to one. A dangling link, a FIFO or a folder is none.
bool HoldsRegionFile(const platform::Entry& entry);

// What a restore moves back from a converted name: whatever a conversion can
// have moved there, links of every kind included (a relative link points
// elsewhere from its new folder, and still goes back as the link).
bool IsConvertedFile(const platform::Entry& entry);

} // namespace tavrin
