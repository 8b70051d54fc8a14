/*
 * Carries out a plan against one project folder: it moves region files to their converted places
 * or back, makes and removes the folders around them, and writes a log and a tally as it goes.
 * Both forms of Execute hand their actions to Run through two callbacks, one for the track groups
 * and one for the closing actions, so a plan held whole and one planned group by group share a
 * single path. Run writes the log's heading, ends early when the plan is not ready, opens the
 * folder, and passes the actions one by one to Executor::Take. What became of each action is
 * written back into its status and reason.
 */
#include "Executor.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "EscapeControls.h"
#include "FolderView.h"
#include "Files.h"
#include "ProjectTracks.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

// Parentheses matter here: with braces this would be a string of two characters instead of 44
// dashes.
const std::string kSeparatorLine(44, '-');

// Holds references to the folder, log, options and result, so it must not outlive them. The memory
// it keeps between actions is what ties them together: which folders were made, which were emptied
// by moves, and which was ensured last.
class Executor {
public:
    Executor(Operation operation, platform::ConfinedFolder& folder, LogLines& log, const ExecuteOptions& options,
             ExecuteResult& result)
        : operation_(operation), folder_(folder), log_(log), options_(options), result_(result)
    {
    }

    // The folders these actions plan to make, so that what happens to them
    // is noted on them.
    void NoteFolders(std::vector<Action>& actions, std::size_t begin, std::size_t end, bool forgetEarlier)
    {
        // When streaming, the next group refills the same vector, so pointers to the earlier
        // group's actions no longer hold and have to go before the new ones are noted. With a
        // whole plan they stay good and are kept.
        if (forgetEarlier)
            makeActions_.clear();
        // If two actions plan the same folder, the later one is the one noted.
        for (std::size_t i = begin; i < end; ++i)
            if (actions[i].kind == ActionKind::MakeFolder)
                makeActions_[actions[i].to] = &actions[i];
    }

    // False when the run is to stop here.
    bool Take(Action& action)
    {
        // Asked before moves only. The action held back keeps the status it had.
        if (action.kind == ActionKind::Move && options_.stopRequested && options_.stopRequested())
            return false;
        switch (action.kind) {
        // NotNeeded is provisional: EnsureFolder turns it into Done or Failed once a move asks for
        // the folder. A folder that already existed leaves it as it is.
        case ActionKind::MakeFolder:
            // Made when the first file that needs it is there (below).
            if (action.status == ActionStatus::Ready)
                action.status = ActionStatus::NotNeeded;
            // Returns ahead of the count below, so planned folders do not use up stopAfter.
            return true;
        case ActionKind::Move:
            if (operation_ == Operation::Convert)
                Convert(action);
            else
                Restore(action);
            // Counts every move taken, including those that failed or found nothing to do.
            if (options_.progress)
                options_.progress(++files_);
            break;
        case ActionKind::RemoveFolder:
            RemoveFolder(action);
            break;
        }
        // The action is carried out before it is counted: with stopAfter 3, the counts 1 and 2 go
        // on, and the third action ends the run after it is done.
        return ++taken_ < options_.stopAfter;
    }

    // Region folders this run made and that nothing went into are removed
    // again.
    void RemoveEmptyFoldersMade()
    {
        // Newest first, so that a folder made inside another made earlier goes before it. A folder
        // that cannot be removed, such as one with files in it, is passed over without a word.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            folder_.RemoveEmptyFolder(*it);
    }

private:
    std::string Shown(const std::string& rel) const { return EscapeControls(folder_.Path() + rel); }

    void Convert(Action& action)
    {
        // Logged, but left out of the tally's listed files; the status the plan gave stays.
        if (action.status == ActionStatus::UnsafeName) {
            log_.Append(std::string(kUnsafeNameLine) + EscapeControls(action.name) + "\"");
            return;
        }
        ++result_.tally.listed;
        auto notMoved = [&](const std::string& why) {
            log_.Append(std::string(kNotMovedLine) + EscapeControls(action.name) + "\" -> \"" + Shown(action.to) +
                        "\" (" + why + ")");
            action.status = ActionStatus::Failed;
            action.reason = why;
        };
        // For a name with a wildcard this entry is not filled in, and goes to the test below as it
        // was constructed.
        platform::Entry entry;
        std::string reason;
        // Wildcards in a region name find no file, as the file-exists test of
        // the desktop's system has it.
        const Examined examined =
            HoldsWildcard(action.name) ? Examined::Ok : folder_.Examine(action.from, entry, &reason);
        if (examined != Examined::Ok)
            return notMoved(reason);
        if (!IsFileLike(entry)) {
            log_.Append("FileNotFound :  \"" + EscapeControls(action.name) + "\"");
            // Provisional: it becomes AlreadyInPlace if the target holds the file. A failed look
            // at the target leaves it as missing, and the log line above stands either way.
            action.status = ActionStatus::MissingSource;
            // Converted by an earlier run, perhaps.
            platform::Entry target;
            if (folder_.Examine(action.to, target) == Examined::Ok && HoldsRegionFile(target)) {
                ++result_.tally.atTarget;
                action.status = ActionStatus::AlreadyInPlace;
            }
            return;
        }
        // Asked for only now that the source is known to be there, so a missing file does not
        // cause a folder to be made.
        if (!EnsureFolder(FolderOf(action.to), reason))
            return notMoved(reason);
        Move(action, notMoved);
    }

    void Restore(Action& action)
    {
        if (action.status == ActionStatus::UnsafeName) {
            log_.Append(std::string(kUnsafeNameLine) + EscapeControls(action.name) + "\"");
            return;
        }
        ++result_.tally.listed;
        // A restore moves the converted file (`from`) back to its original
        // place (`to`).
        auto notRestored = [&](const std::string& why, ActionStatus status = ActionStatus::Failed) {
            log_.Append(std::string(kNotRestoredLine) + Shown(action.from) + "\" -> \"" + Shown(action.to) + "\" (" +
                        why + ")");
            action.status = status;
            action.reason = why;
        };
        // The converted file first: usually it is there, and the move itself
        // then finds out whether the original place is taken.
        platform::Entry original, converted;
        std::string reason;
        if (folder_.Examine(action.from, converted, &reason) != Examined::Ok)
            return notRestored(reason);
        // Unlike Convert, this looks at the original place before logging, so a file already back
        // there gets no FileNotFound line.
        if (!IsConvertedFile(converted)) {
            if (folder_.Examine(action.to, original, &reason) != Examined::Ok)
                return notRestored(reason);
            if (HoldsRegionFile(original)) {
                ++result_.tally.atTarget;
                action.status = ActionStatus::AlreadyInPlace;
                return;
            }
            log_.Append("FileNotFound :  \"" + EscapeControls(action.name) + "\"");
            action.status = ActionStatus::MissingSource;
            return;
        }
        if (!action.alternatives.empty()) {
            // Several places fit: the file goes back only when this one is
            // the only one of them that is free.
            platform::Entry here;
            // A place that cannot be examined counts as not free, here and in the loop below.
            const bool looked = folder_.Examine(action.to, here) == Examined::Ok;
            if (looked && HoldsRegionFile(here)) {
                ++result_.tally.atTarget;
                action.status = ActionStatus::AlreadyInPlace;
                return;
            }
            const bool hereFree = looked && here.type == EntryType::Missing;
            std::size_t free = hereFree ? 1 : 0;
            for (const auto& other : action.alternatives) {
                platform::Entry entry;
                free += folder_.Examine(other, entry) == Examined::Ok && entry.type == EntryType::Missing;
            }
            // Both tests are needed. If this place and one alternative are free, the count is 2
            // and the choice is open; if this place is taken and one alternative is free, the
            // count is 1 but the free place is not this one.
            if (!hereFree || free != 1)
                return notRestored(AmbiguousReason(free), ActionStatus::Ambiguous);
        }
        if (!EnsureFolder(FolderOf(action.to), reason))
            return notRestored(reason);
        Move(action, [&](const std::string& why) {
            // The original place is taken: by the file itself, as far as the
            // project file can tell.
            platform::Entry there;
            // The text compared must stay the same as the one Move passes for TargetExists, or a
            // file already in place would be logged as a failure.
            if (why == "target exists" && folder_.Examine(action.to, there) == Examined::Ok && HoldsRegionFile(there)) {
                ++result_.tally.atTarget;
                action.status = ActionStatus::AlreadyInPlace;
                return;
            }
            notRestored(why);
        });
        if (action.status == ActionStatus::Done) {
            std::string from = FolderOf(action.from);
            // Files from one folder tend to follow each other, so comparing with the last one
            // spares most lookups in the set.
            if (from != lastMovedOutOf_) {
                movedOutOf_.insert(from);
                lastMovedOutOf_ = std::move(from);
            }
        }
    }

    // The last step shared by Convert and Restore. On failure it leaves the status to `failed`,
    // since the two callers log and judge it differently.
    template <typename Failed>
    void Move(Action& action, const Failed& failed)
    {
        std::string reason;
        switch (folder_.Move(action.from, action.to, &reason)) {
        case platform::MoveResult::Moved:
            // atTarget also counts files found in place already, while moved counts only those
            // this run moved.
            ++result_.tally.atTarget;
            ++result_.moved;
            action.status = ActionStatus::Done;
            return;
        case platform::MoveResult::TargetExists: return failed("target exists");
        case platform::MoveResult::Failed: return failed(reason);
        }
    }

    void RemoveFolder(Action& action)
    {
        // The folder remembered may be the one removed here; EnsureFolder would then report it as
        // present and the next move into it would have no folder.
        lastEnsured_.clear();
        if (folder_.RemoveEmptyFolder(action.to)) {
            action.status = ActionStatus::Done;
            return;
        }
        // Stands for any failed removal, and is narrowed to NothingThere only in the quiet case
        // below.
        action.status = ActionStatus::NotEmpty;
        // A restore tells only of a region folder it moved files out of.
        if (operation_ == Operation::Restore && !movedOutOf_.contains(action.to)) {
            platform::Entry entry;
            if (folder_.Examine(action.to, entry) == Examined::Ok && entry.type == EntryType::Missing)
                action.status = ActionStatus::NothingThere;
            return;
        }
        log_.Append("Folder not found (or not empty) : " + EscapeControls(action.to));
    }

    // Makes the folder a move needs, once per run.
    bool EnsureFolder(const std::string& rel, std::string& reason)
    {
        // A restore puts a whole track's files into one folder in a row.
        if (rel == lastEnsured_)
            return true;
        const platform::FolderMade made = folder_.MakeFolder(rel, &reason);
        // A failure is not remembered, so the next file that needs the folder tries again and gets
        // a reason of its own.
        if (made != platform::FolderMade::Failed)
            lastEnsured_ = rel;
        const auto planned = makeActions_.find(rel);
        // Null when no noted action plans this folder; it is still made, with no status to update.
        Action* action = planned != makeActions_.end() ? planned->second : nullptr;
        switch (made) {
        case platform::FolderMade::Created:
            // Only folders created here are listed, so an empty one that was there before the run
            // is not taken away by RemoveEmptyFoldersMade.
            made_.push_back(rel);
            if (action)
                action->status = ActionStatus::Done;
            return true;
        case platform::FolderMade::Existed: return true;
        case platform::FolderMade::Failed:
            // Done is kept: this run did make the folder, even if a later attempt fails.
            if (action && action->status != ActionStatus::Done) {
                action->status = ActionStatus::Failed;
                action->reason = reason;
            }
            return false;
        }
        return false;
    }

    static std::string AmbiguousReason(std::size_t free)
    {
        return "several region files get this name; " + std::to_string(free) + " of their places are free";
    }

    Operation operation_;
    platform::ConfinedFolder& folder_;
    LogLines& log_;
    const ExecuteOptions& options_;
    ExecuteResult& result_;
    // Keyed by folder; the pointers lead into the caller's vector, which must not grow or be
    // refilled while they are in use.
    std::unordered_map<std::string, Action*> makeActions_;
    std::vector<std::string> made_;
    // Source folders of successful restores, matched by exact text against the folders to be
    // removed.
    std::unordered_set<std::string> movedOutOf_;
    std::string lastMovedOutOf_;
    std::string lastEnsured_;
    std::size_t taken_ = 0;
    std::size_t files_ = 0;
};

// Runs the groups that `next` hands out, then the actions after them.
// `streaming`: each group's actions replace the earlier group's.
template <typename NextGroup, typename Finish>
ExecuteResult Run(const Plan& header, LogLines& log, const ExecuteOptions& options, bool streaming,
                  const NextGroup& next, const Finish& finish)
{
    ExecuteResult result;
    // Returns before the log is cleared, so the log keeps its earlier lines.
    if (header.outcome == PlanOutcome::NoTrackList) {
        result.outcome = ConvertOutcome::NoTrackList;
        return result;
    }

    log.Clear();
    log.Append("Path = " + EscapeControls(header.projectFolder));
    log.Append(kSeparatorLine);
    if (header.outcome != PlanOutcome::Ready) {
        // The log shows where the check stopped: the lines of the tracks
        // before it are left out, their separator lines kept.
        for (std::size_t i = 0; i < header.stopGroup; ++i)
            log.Append(kSeparatorLine);
        log.Append("SubfolderName = " + EscapeControls(header.stopTrackFolder));
        // Thrown after the heading is logged, so the lines up to the failing track remain for the
        // reader.
        if (header.outcome == PlanOutcome::NumberError)
            throw Error(header.error);
        if (options.showMessage)
            options.showMessage(kOldProjectMessage);
        result.outcome = ConvertOutcome::Stopped;
        return result;
    }

    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(header.projectFolder, &reason))
        throw Error(FormatText("Unable to open folder \"%s\": %s", {header.projectFolder, reason}));
    // What a killed run left comes first: its half-done move finished, its
    // temporary files (a log being written) cleared.
    folder.FinishInterruptedMoves();
    folder.RemoveLeftoverTemporaries("");

    Executor executor(header.operation, folder, log, options, result);
    // Set before the first action, so a run that is stopped midway also reports Completed, with
    // interrupted telling the two apart.
    result.outcome = ConvertOutcome::Completed;
    const PlanGroup* group = nullptr;
    std::vector<Action>* actions = nullptr;
    while (next(group, actions)) {
        // Has to come before the group's actions are taken, since its moves look up their planned
        // folders here.
        executor.NoteFolders(*actions, group->begin, group->end, streaming);
        if (group->isTrack) {
            log.Append("SubfolderName = " + EscapeControls(group->trackFolder));
            if (group->unsafeTrack)
                log.Append(std::string(kUnsafeNameLine) + EscapeControls(group->trackName) + "\"");
        }
        for (std::size_t i = group->begin; i < group->end; ++i) {
            if (!executor.Take((*actions)[i])) {
                result.interrupted = true;
                // Leaves at once: neither the closing actions nor the removal of empty folders
                // takes place.
                return result;
            }
        }
        log.Append(kSeparatorLine);
    }
    std::size_t begin = 0;
    actions = finish(begin);
    executor.NoteFolders(*actions, begin, actions->size(), streaming);
    for (std::size_t i = begin; i < actions->size(); ++i) {
        if (!executor.Take((*actions)[i])) {
            result.interrupted = true;
            return result;
        }
    }
    executor.RemoveEmptyFoldersMade();
    return result;
}

} // namespace

ExecuteResult Execute(Plan& plan, LogLines& log, const ExecuteOptions& options)
{
    std::size_t nextGroup = 0;
    return Run(
        plan, log, options, false,
        [&](const PlanGroup*& group, std::vector<Action>*& actions) {
            if (nextGroup == plan.groups.size())
                return false;
            group = &plan.groups[nextGroup++];
            actions = &plan.actions;
            return true;
        },
        [&](std::size_t& begin) {
            // The closing actions run from cleanupBegin to the end of the same vector the groups
            // index into.
            begin = plan.cleanupBegin;
            return &plan.actions;
        });
}

ExecuteResult Execute(GroupPlanner& planner, LogLines& log, const ExecuteOptions& options)
{
    // Both live here because the callbacks hand out pointers to them that Run uses between calls.
    PlanGroup group;
    std::vector<Action> actions;
    return Run(
        planner.Header(), log, options, true,
        [&](const PlanGroup*& current, std::vector<Action>*& list) {
            // Emptied before planning, so at most one group's actions are held at a time and its
            // indices refer to this vector alone.
            actions.clear();
            if (!planner.Next(group, actions))
                return false;
            current = &group;
            list = &actions;
            return true;
        },
        [&](std::size_t& begin) {
            actions.clear();
            begin = 0;
            planner.Finish(actions);
            return &actions;
        });
}

} // namespace tavrin
