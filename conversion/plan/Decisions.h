#pragma once

// The rules that decide what becomes of a region file's move, one function
// per operation. The same function decides for the plan and for the run:
// the planner hands it the folder as the plan's earlier actions will have
// left it (PredictedFolder, over a FolderView), the executor the folder
// itself, on which it carries the move out as the function asks (LiveFolder
// in the executor). A prediction and the run therefore cannot differ in a
// rule or in the words of a reason; they differ only where the disk
// changes between the two.

#include "ConfinedFolder.h"
#include "FolderView.h"
#include "Plan.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// What a decision asks of the project folder.
class FolderState {
public:
    struct Seen {
        platform::Examined examined = platform::Examined::Ok;
        platform::Entry entry; // its type at least
        std::string reason;    // why it could not be examined
    };
    // What a move did: CannotExamine when what stands at the target could
    // not be told (a prediction), Failed when the system refused (a run).
    enum class Placed { Moved, TargetExists, CannotExamine, Failed };

    virtual ~FolderState() = default;

    // What stands at `rel`.
    virtual Seen Look(const std::string& rel) = 0;
    // True when `folder` is known to be a folder moves can go into (made
    // or checked for an earlier move), so that it need not be looked at.
    virtual bool FolderReady(const std::string& folder) = 0;
    // The folder a move goes into passed its checks: it is made when
    // `missing`. False, with the reason, when it cannot be made.
    virtual bool UseFolder(const std::string& folder, bool missing, std::string& reason) = 0;
    // Moves the file at `from` (as `file` saw it) to `to`, never replacing
    // what stands there.
    virtual Placed Move(const std::string& from, const std::string& to, const platform::Entry& file,
                        std::string& reason) = 0;
    // Removes the folder when it holds nothing; false when it holds
    // something.
    virtual bool RemoveEmptyFolder(const std::string& folder) = 0;
};

// "target exists": why a move or copy whose target is taken was not made.
inline constexpr const char* kTargetExistsReason = "target exists";

// Why an action was not carried out, as the log says it: its reason (the
// system's text, or what the decision found), or the words of its status
// ("target exists", "folder is a symbolic link", "folder not created",
// the system's words for a name too long, ...).
std::string WhyNot(const Action& action);

// Decides a conversion's move (`from` the track folder, `to` the converted
// name) and, when nothing stands in its way, has `state` carry it out. The
// move is left Ready when it was carried out (or would be), or with the
// status (and, where the system or the decision gave one, the reason) that
// stops it: MissingSource, AlreadyInPlace, CannotExamine, FolderIsLink,
// FolderBlocked, NameTooLong, TargetTaken, or Failed (the system refused).
void DecideConversion(Action& move, FolderState& state);

// The same for a restore's move (`from` the converted name, `to` the
// original place): AlreadyInPlace when the original place holds a region
// file, Ambiguous when the converted name is shared and not exactly this one
// of its original places is free.
void DecideRestore(Action& move, FolderState& state);

// Decides the removal of a folder a run has emptied (a track folder, a
// region folder after a restore) and has `state` remove it: Ready when it
// was (or would be) removed; FolderIsLink, CannotExamine, NothingThere or
// NotEmpty when not.
void DecideRemoval(Action& remove, FolderState& state);

// The reason of "several region files get this name": how many of their
// places are free.
std::string AmbiguousReason(std::size_t free);

// The folder as a plan will have left it: answers from the FolderView, and
// what a move would do is noted in it. A folder to be made is appended to
// the plan's actions as a MakeFolder action.
class PredictedFolder : public FolderState {
public:
    PredictedFolder(FolderView& view, std::vector<Action>& actions) : view_(view), actions_(actions) {}

    Seen Look(const std::string& rel) override;
    bool FolderReady(const std::string&) override { return false; }
    bool UseFolder(const std::string& folder, bool missing, std::string& reason) override;
    Placed Move(const std::string& from, const std::string& to, const platform::Entry& file,
                std::string& reason) override;
    bool RemoveEmptyFolder(const std::string& folder) override;

private:
    FolderView& view_;
    std::vector<Action>& actions_;
};

} // namespace tavrin
