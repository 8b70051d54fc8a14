// ConfinedFolder on Windows: moves. MoveFileExW without
// MOVEFILE_REPLACE_EXISTING never replaces what stands at the target, on
// every file system, so no fallback is needed; what an interrupted link and
// unlink left at the target (the same file under both names) is still
// recognised and finished.

#include "ConfinedFolderImpl.h"
#include "PathSteps.h"

namespace tavrin::platform {

using windows::Injected;
using windows::SystemMessage;
using windows::Widen;

// A move that found something at its target: the same file under both
// names (an interrupted link and unlink) loses its old name. The move
// here never needs a placeholder, so an empty file at the target is kept.
MoveResult ConfinedFolder::Impl::TargetTaken(std::string_view fromRel, std::string_view toRel, std::string* reason)
{
    const std::wstring from = Widen(Full(fromRel)), to = Widen(Full(toRel));
    Entry source, target;
    DWORD err = 0;
    if (!Look(from, source, err) || !Look(to, target, err))
        return MoveResult::TargetExists;
    if (source.device == target.device && source.inode == target.inode && source.type != EntryType::Folder) {
        if (!Injected(Service::Unlink, [&] { return Full(fromRel); }) && DeleteFileW(from.c_str()))
            return MoveResult::Moved;
        if (reason)
            *reason = SystemMessage(GetLastError()) + "; the file is now under both names";
        return MoveResult::Failed;
    }
    return MoveResult::TargetExists;
}

MoveResult ConfinedFolder::Impl::Move(std::string_view fromRel, std::string_view toRel, std::string* reason,
                                      bool finishLeftovers)
{
    DWORD err = 0;
    for (const std::string_view rel : {fromRel, toRel}) {
        const Reach reach = CheckParent(rel, err);
        if (reach != Reach::Open) {
            if (reason)
                *reason = UnreachedReason(reach, err);
            return MoveResult::Failed;
        }
    }
    // A name longer than the file system holds: said as such, where the
    // move itself may only report a path that was not found.
    const std::string_view toName = toRel.substr(toRel.find_last_of(kStepSeparators) + 1);
    if (NameTooLong(toName)) {
        if (reason)
            *reason = SystemMessage(ERROR_FILENAME_EXCED_RANGE);
        return MoveResult::Failed;
    }
    const std::wstring from = Widen(Full(fromRel)), to = Widen(Full(toRel));
    // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists.
    if (!Injected(Service::Rename, [&] { return Full(toRel); }) && MoveFileExW(from.c_str(), to.c_str(), 0))
        return MoveResult::Moved;
    err = GetLastError();
    if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS)
        return finishLeftovers ? TargetTaken(fromRel, toRel, reason) : MoveResult::TargetExists;
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES)
        return MoveResult::TargetExists;
    if (reason)
        *reason = SystemMessage(err);
    return MoveResult::Failed;
}

MoveResult ConfinedFolder::Move(std::string_view from, std::string_view to, std::string* reason)
{
    return impl_->Move(from, to, reason, true);
}

// MoveFileExW never replaces and needs no placeholder on any file system:
// there is nothing half done to finish, and no journal of ours. A file named
// kJournalName found here (a card that was in a POSIX system's hands, or one
// planted) is ignored: never read, never trusted, never removed.
ClaimJournal ConfinedFolder::JudgeClaimJournal()
{
    return {};
}

ClaimJournal ConfinedFolder::FinishInterruptedMoves()
{
    return {};
}

} // namespace tavrin::platform
