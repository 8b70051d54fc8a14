#pragma once

// What the parts of the POSIX ConfinedFolder share: the held folders (the
// descriptor cache, its pinning and the identities that tell a folder moved
// away), the step-by-step walk that reaches them, and the few file helpers
// more than one part uses. Private to the POSIX branch.
//
// The parts: FolderWalk.cpp (reaching folders, looking and listing, making
// and removing), FolderMoves.cpp (the never-replacing move, its fallbacks
// and the claim journal), FolderCopies.cpp (copying files, clearing
// temporaries), FolderReads.cpp (reading files, from the cache or the
// disk), NewFiles.cpp (writing files of our own).

#include "ConfinedFolder.h"
#include "PosixSupport.h"
#include "Reach.h"
#include "TemporaryNames.h"
#include "UniqueFd.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrin::platform {

struct ConfinedFolder::Impl {
    posix::UniqueFd root;
    std::string rootPath; // with trailing separator
    // A folder beneath the root opened so far, and which folder it was.
    struct Held {
        posix::UniqueFd fd;
        dev_t device = 0;
        ino_t inode = 0;
    };
    // Folders beneath the root opened so far, by relative path.
    std::unordered_map<std::string, Held> folders;
    std::size_t capacity = 64;
    // Which folder each path beneath the root led to when first opened
    // (device, inode); kept when descriptors are closed to make room.
    std::unordered_map<std::string, std::pair<dev_t, ino_t>> identities;
    // Folders found moved away (or replaced) while the run went on: nothing
    // is written into them or under their name any more.
    std::unordered_set<std::string> movedAway;
    // While set, every folder on the way is first checked to be still the
    // one at its name: a call that writes must not write into a folder that
    // was moved out of the project while we held it.
    bool checkHeld = false;

    void CloseAll() { folders.clear(); }

    // Called when an operation starts, so that no folder it holds is closed
    // under it; never while a call still borrows descriptors (`pinned`).
    void MakeRoom()
    {
        if (pinned == 0 && folders.size() + 16 > capacity)
            CloseAll();
    }
    int pinned = 0;

    // Keeps the held descriptors open while it lives: a call that borrows
    // them and calls others (a copy, which moves) must not see them closed.
    struct Pin {
        explicit Pin(Impl& impl) : impl_(impl) { ++impl_.pinned; }
        ~Pin() { --impl_.pinned; }
        Pin(const Pin&) = delete;
        Pin& operator=(const Pin&) = delete;
        Impl& impl_;
    };

    std::string Full(std::string_view rel) const { return rootPath + std::string(rel); }

    // --- The walk (FolderWalk.cpp) ---

    // False when the folder `prefix` is known to have been another one: the
    // folder we opened under that name was moved away or replaced.
    bool SameAsBefore(const std::string& prefix, const struct stat& now);

    // Opens the folder `rel` step by step. `fd` is borrowed from the cache.
    // `err` is kMovedAway for a folder moved away during the run.
    static constexpr int kMovedAway = -1;
    Reach OpenFolder(std::string_view rel, int& fd, int& err, bool create = false, bool* created = nullptr,
                     mode_t mode = 0777);

    static std::string ReasonOf(int err)
    {
        return err == kMovedAway ? kFolderMovedReason : posix::SystemMessage(err);
    }

    // The reason a call gives for a walk that did not reach its folder.
    static std::string UnreachedReason(Reach reach, int err)
    {
        return reach == Reach::Link ? kFolderIsLinkReason : ReasonOf(reach == Reach::Missing ? ENOENT : err);
    }

    // The folder holding `rel` and the last step's name.
    Reach OpenParent(std::string_view rel, int& fd, std::string& name, int& err);

    // The same, for a call that writes there: every held folder on the way
    // is checked to be still where it was.
    Reach OpenParentToWrite(std::string_view rel, int& fd, std::string& name, int& err);

    // The folder holding the file `rel` that a call is to write, and the
    // file's name; false with the reason when it cannot be reached or `rel`
    // names a folder. Starts the call (MakeRoom).
    bool ReachFileToWrite(std::string_view rel, int& dir, std::string& name, std::string* reason);

    // Closes the held descriptors of `rel` and beneath; with `removed`
    // (we removed the folder ourselves) their identities go too.
    void Forget(std::string_view rel, bool removed = false);

    // --- Reading (FolderCopies.cpp) ---

    // Opens the file `rel` for reading (no link followed, its access time
    // kept where we may), blocking reads from then on; none with the reason.
    posix::UniqueFd OpenFileToRead(std::string_view rel, std::string* reason);

    // --- Moves and the claim journal (FolderMoves.cpp) ---

    // Renames `fromRel` to `toRel` without replacing anything. With
    // `finishLeftovers`, what an interrupted link + unlink left at the target
    // (the same file under both names) is finished rather than reported
    // taken; a move of our own temporary file asks for no such thing.
    MoveResult Move(std::string_view fromRel, std::string_view toRel, std::string* reason, bool finishLeftovers);

    // True while a claim journal stands in the root.
    bool Journaled() const;

    // Judges the claim journal (ConfinedFolder::JudgeClaimJournal); the
    // journal's identity goes to `journal`.
    ClaimJournal JudgeJournal(struct stat& journal);

    // Does what the judgement says (ConfinedFolder::FinishInterruptedMoves).
    ClaimJournal FinishClaims();

private:
    MoveResult TargetTaken(int fromDir, const std::string& from, int toDir, const std::string& to,
                           std::string_view fromRel, std::string* reason);
    template <typename Failed, typename Taken>
    MoveResult ClaimAndRename(int fromDir, const std::string& from, std::string_view fromRel, int toDir,
                              const std::string& to, std::string_view toRel, const Failed& failed,
                              const Taken& taken);
    // Notes the claim in a new journal, never over anything standing there
    // (errno EEXIST then); the new journal's identity goes to `journal`.
    bool NoteClaim(const ClaimNote& note, struct stat& journal);
    // Removes the journal when it is still the file `journal` tells of.
    void DropJournal(const struct stat& journal);
};

// Makes a new file of ours under a temporary name of the kind in `dir`:
// exclusive create, no link followed, no blocking open. Returns its
// descriptor, or none with errno set. (NewFiles.cpp)
posix::UniqueFd CreateTemporary(int dir, TemporaryKind kind, mode_t mode, std::string& name);

// Opens a file for reading without following a link and, where we may,
// without touching its access time. Not blocking: a FIFO planted there must
// not hang us. None with errno set when it cannot. (FolderCopies.cpp)
posix::UniqueFd OpenForReading(int dir, const char* name);

// True when the file open at `fd` is a regular file, told in `st`; false
// with the reason otherwise. The descriptor stays open either way.
// (FolderCopies.cpp)
bool IsPlainFile(int fd, struct stat& st, std::string& why);

// True when `st` is the state `seen` tells of: the same file, of the same
// size and modification time. (FolderCopies.cpp)
bool IsAsSeen(const struct stat& st, const Entry& seen);

// Why the source open at `in`, which was `before` when its copy began, is
// not the same state of the same file now: its identity, size, or
// modification or change time differ. Empty when it is. (FolderCopies.cpp)
std::string ChangedSince(int in, const struct stat& before);

// Writes all of `bytes` to `fd`; 0, or the error. `fails()` is asked before
// each write (the fault hook).
template <typename Fails>
int WriteAll(int fd, std::string_view bytes, const Fails& fails)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = fails() ? -1 : ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace tavrin::platform
