#pragma once

// What the parts of the Windows ConfinedFolder share: the walk that looks
// at every folder step on the way to an entry, the look at an entry itself,
// and the reasons given when a walk stops short. Private to the Windows
// branch.
//
// The parts: FolderWalk.cpp (reaching folders, looking and listing, making
// and removing), FolderMoves.cpp (the never-replacing move), FolderCopies.cpp
// (copying files, clearing temporaries), FolderReads.cpp (reading files,
// from the cache or the disk), NewFiles.cpp (writing files of our own).

#include "ConfinedFolder.h"
#include "Reach.h"
#include "TemporaryNames.h"
#include "WindowsSupport.h"

#include <string>
#include <string_view>

namespace tavrin::platform {

// True for the errors that mean nothing stands at a path (or a file stands
// where a folder on the way should be).
inline bool IsMissing(DWORD err)
{
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME ||
           err == ERROR_DIRECTORY;
}

struct ConfinedFolder::Impl {
    std::string rootPath; // with trailing separator

    std::string Full(std::string_view rel) const { return rootPath + std::string(rel); }

    // --- The walk (FolderWalk.cpp) ---

    // Looks at each folder step of `rel`, creating missing ones when asked.
    Reach CheckFolder(std::string_view rel, DWORD& err, bool create = false, bool* created = nullptr);

    // Looks at each folder step on the way to the entry `rel`.
    Reach CheckParent(std::string_view rel, DWORD& err);

    // The reason a call gives for a walk that did not reach its folder.
    static std::string UnreachedReason(Reach reach, DWORD err)
    {
        return reach == Reach::Link      ? std::string(kFolderIsLinkReason)
               : reach == Reach::Missing ? windows::SystemMessage(ERROR_PATH_NOT_FOUND)
                                         : windows::SystemMessage(err);
    }

    // The file `rel` that a call is to write, without trailing separators,
    // once every folder on its way is reached; false with the reason when
    // one is not.
    bool ReachFileToWrite(std::string_view rel, std::string_view& name, std::string* reason);

    // The entry itself, not what a link points at.
    bool Look(const std::wstring& path, Entry& entry, DWORD& err);

    // --- Moves (FolderMoves.cpp) ---

    // Renames `fromRel` to `toRel` without replacing anything. With
    // `finishLeftovers`, what an interrupted link + unlink left at the target
    // (the same file under both names) is finished rather than reported
    // taken; a move of our own temporary file asks for no such thing.
    MoveResult Move(std::string_view fromRel, std::string_view toRel, std::string* reason, bool finishLeftovers);

private:
    MoveResult TargetTaken(std::string_view fromRel, std::string_view toRel, std::string* reason);
};

// True when the file open at `h` is a plain file: neither a folder nor a
// reparse point (a link). False with the reason otherwise; the handle stays
// open either way. (FolderWalk.cpp)
bool IsPlainFile(HANDLE h, std::string& why);

// The facts `info` tells of a file: its size, which file it is (volume and
// file index) and its last write time; typed File. (FolderWalk.cpp)
Entry FileEntryOf(const BY_HANDLE_FILE_INFORMATION& info);

} // namespace tavrin::platform
