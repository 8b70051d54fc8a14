#include "Decisions.h"

#include "Files.h"
#include "ProjectTracks.h"

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

void Set(Action& action, ActionStatus status, std::string reason = {})
{
    action.status = status;
    action.reason = std::move(reason);
}

// False, with the status set, when what was looked at cannot be told.
bool Examinable(Action& move, const FolderState::Seen& seen)
{
    switch (seen.examined) {
    case Examined::Ok: return true;
    case Examined::FolderLink: Set(move, ActionStatus::FolderIsLink); return false;
    case Examined::Failed: Set(move, ActionStatus::CannotExamine, seen.reason); return false;
    }
    return false;
}

// The folder the move goes into: there, made for an earlier move, or made
// now; and the new name must fit the file system. False, with the status
// set, when the move cannot be made.
bool FolderFor(Action& move, FolderState& state)
{
    const std::string folder = FolderOf(move.to);
    bool missing = false;
    // The project folder itself is there and never made.
    const bool check = folder.size() > 1 && !state.FolderReady(folder);
    if (check) {
        const FolderState::Seen seen = state.Look(folder);
        if (seen.examined == Examined::Failed) {
            Set(move, ActionStatus::CannotExamine, seen.reason);
            return false;
        }
        if (seen.examined == Examined::FolderLink || seen.entry.type == EntryType::Link) {
            Set(move, ActionStatus::FolderIsLink);
            return false;
        }
        if (seen.entry.type == EntryType::File || seen.entry.type == EntryType::Other) {
            Set(move, ActionStatus::FolderBlocked);
            return false;
        }
        missing = seen.entry.type == EntryType::Missing;
    }
    if (platform::NameTooLong(std::string_view(move.to).substr(folder.size()))) {
        Set(move, ActionStatus::NameTooLong);
        return false;
    }
    if (std::string reason; check && !state.UseFolder(folder, missing, reason)) {
        Set(move, ActionStatus::Failed, std::move(reason));
        return false;
    }
    return true;
}

// The move itself. `onTargetExists` says what a taken target means.
template <typename OnTargetExists>
void Place(Action& move, const platform::Entry& file, FolderState& state, const OnTargetExists& onTargetExists)
{
    std::string reason;
    switch (state.Move(move.from, move.to, file, reason)) {
    case FolderState::Placed::Moved: Set(move, ActionStatus::Ready); return;
    case FolderState::Placed::TargetExists: onTargetExists(); return;
    case FolderState::Placed::CannotExamine: Set(move, ActionStatus::CannotExamine, std::move(reason)); return;
    case FolderState::Placed::Failed: Set(move, ActionStatus::Failed, std::move(reason)); return;
    }
}

} // namespace

std::string WhyNot(const Action& action)
{
    if (!action.reason.empty())
        return action.reason;
    switch (action.status) {
    case ActionStatus::TargetTaken: return kTargetExistsReason;
    case ActionStatus::FolderIsLink: return platform::kFolderIsLinkReason;
    case ActionStatus::FolderBlocked: return "folder not created";
    case ActionStatus::NameTooLong: return platform::NameTooLongReason();
    default: return std::string(StatusText(action.status));
    }
}

std::string AmbiguousReason(std::size_t free)
{
    return "several region files get this name; " + std::to_string(free) + " of their places are free";
}

void DecideConversion(Action& move, FolderState& state)
{
    platform::Entry source;
    // Wildcards in a region name find no file, as the file-exists test of
    // the desktop's system has it.
    if (!HoldsWildcard(move.name)) {
        const FolderState::Seen seen = state.Look(move.from);
        if (!Examinable(move, seen))
            return;
        source = seen.entry;
    }
    if (!IsFileLike(source)) {
        // Converted by an earlier run, perhaps.
        const FolderState::Seen target = state.Look(move.to);
        if (target.examined == Examined::Ok && HoldsRegionFile(target.entry))
            return Set(move, ActionStatus::AlreadyInPlace);
        // A folder under the region file's name is there, and no file.
        if (source.type == EntryType::Folder)
            return Set(move, ActionStatus::CannotExamine, platform::kNotRegularFileReason);
        return Set(move, ActionStatus::MissingSource);
    }
    if (!FolderFor(move, state))
        return;
    Place(move, source, state, [&] { Set(move, ActionStatus::TargetTaken); });
}

void DecideRestore(Action& move, FolderState& state)
{
    // The converted file first: usually it is there, and the move itself
    // then finds out whether the original place is taken.
    const FolderState::Seen converted = state.Look(move.from);
    if (!Examinable(move, converted))
        return;
    if (!IsConvertedFile(converted.entry)) {
        const FolderState::Seen original = state.Look(move.to);
        if (!Examinable(move, original))
            return;
        if (HoldsRegionFile(original.entry))
            return Set(move, ActionStatus::AlreadyInPlace);
        // A folder under the converted name is there, and no file.
        if (converted.entry.type == EntryType::Folder)
            return Set(move, ActionStatus::CannotExamine, platform::kNotRegularFileReason);
        return Set(move, ActionStatus::MissingSource);
    }
    if (!move.alternatives.empty()) {
        // Several places fit: the file goes back only when this one is the
        // only one of them that is free.
        const FolderState::Seen here = state.Look(move.to);
        const bool looked = here.examined == Examined::Ok;
        if (looked && HoldsRegionFile(here.entry))
            return Set(move, ActionStatus::AlreadyInPlace);
        const bool hereFree = looked && here.entry.type == EntryType::Missing;
        std::size_t free = hereFree ? 1 : 0;
        for (const auto& other : move.alternatives) {
            const FolderState::Seen place = state.Look(other);
            free += place.examined == Examined::Ok && place.entry.type == EntryType::Missing;
        }
        if (!hereFree || free != 1)
            return Set(move, ActionStatus::Ambiguous, AmbiguousReason(free));
    }
    if (!FolderFor(move, state))
        return;
    Place(move, converted.entry, state, [&] {
        // The original place is taken: by the file itself, as far as the
        // project file can tell.
        const FolderState::Seen there = state.Look(move.to);
        if (there.examined == Examined::Ok && HoldsRegionFile(there.entry))
            Set(move, ActionStatus::AlreadyInPlace);
        else
            Set(move, ActionStatus::TargetTaken);
    });
}

void DecideRemoval(Action& remove, FolderState& state)
{
    const FolderState::Seen folder = state.Look(remove.to);
    if (folder.examined == Examined::FolderLink || folder.entry.type == EntryType::Link)
        return Set(remove, ActionStatus::FolderIsLink);
    if (folder.examined == Examined::Failed)
        return Set(remove, ActionStatus::CannotExamine, folder.reason);
    if (folder.entry.type != EntryType::Folder)
        return Set(remove, ActionStatus::NothingThere);
    Set(remove, state.RemoveEmptyFolder(remove.to) ? ActionStatus::Ready : ActionStatus::NotEmpty);
}

FolderState::Seen PredictedFolder::Look(const std::string& rel)
{
    const FolderView::Seen& seen = view_.Look(rel);
    return {seen.examined, seen.entry, seen.reason};
}

bool PredictedFolder::UseFolder(const std::string& folder, bool missing, std::string&)
{
    if (!missing)
        return true;
    Action make;
    make.kind = ActionKind::MakeFolder;
    make.to = folder;
    actions_.push_back(std::move(make));
    platform::Entry made;
    made.type = EntryType::Folder;
    view_.Add(folder, made);
    return true;
}

FolderState::Placed PredictedFolder::Move(const std::string& from, const std::string& to, const platform::Entry& file,
                                          std::string& reason)
{
    const FolderView::Seen& target = view_.Look(to);
    if (target.examined != Examined::Ok) {
        reason = target.examined == Examined::FolderLink ? platform::kFolderIsLinkReason : target.reason;
        return Placed::CannotExamine;
    }
    if (target.entry.type != EntryType::Missing) {
        // The same file under both names is what an interrupted move left;
        // the run finishes it.
        const platform::Entry exactSource = view_.Exact(from).entry;
        const platform::Entry exactTarget = view_.Exact(to).entry;
        const bool sameFile = exactTarget.device == exactSource.device && exactTarget.inode == exactSource.inode &&
                              exactSource.inode != 0 && exactSource.type != EntryType::Missing;
        if (!sameFile)
            return Placed::TargetExists;
    }
    view_.Remove(from);
    view_.Add(to, file);
    return Placed::Moved;
}

bool PredictedFolder::RemoveEmptyFolder(const std::string& folder)
{
    if (!view_.WillBeEmpty(folder))
        return false;
    view_.Remove(folder);
    return true;
}

} // namespace tavrin
