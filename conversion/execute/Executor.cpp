/*
 * Carries out a planned conversion or restore on the disk and logs what came of it. Both Execute
 * overloads hand their groups to Run, which clears up after an earlier run, takes the groups in
 * order and then the closing actions. Each action goes through Executor::Take; the decision
 * functions look at and change the folder through LiveFolder and leave their verdict in the
 * action's status, from which the counts and log lines are made. A group's actions have to be
 * noted before they are taken, so that a folder made for a move can be marked on its own
 * MakeFolder action.
 */
#include "Executor.h"

#include "ConfinedFolder.h"
#include "Decisions.h"
#include "Error.h"
#include "FolderView.h"
#include "Files.h"
#include "ProjectTracks.h"
#include "RunLog.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

// The project folder itself, for the decisions: what they ask is looked at
// on the disk, and what they decide is done there and then. It makes the
// folders moves need, once each, and notes on the plan's MakeFolder actions
// what happened to them.
class LiveFolder : public FolderState {
public:
    explicit LiveFolder(platform::ConfinedFolder& folder) : folder_(folder) {}

    // The folders these actions plan to make.
    void NoteFolders(std::vector<Action>& actions, std::size_t begin, std::size_t end, bool forgetEarlier)
    {
        // When streaming, one vector is refilled for each group, so the pointers kept from the
        // earlier group no longer stand for its actions.
        if (forgetEarlier)
            makeActions_.clear();
        for (std::size_t i = begin; i < end; ++i)
            if (actions[i].kind == ActionKind::MakeFolder)
                makeActions_[actions[i].to] = &actions[i];
    }

    // Region folders this run made and that nothing went into are removed
    // again.
    void RemoveEmptyFoldersMade()
    {
        // Newest first, so that a folder made inside another one goes before its parent, which
        // could not be empty until then.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it)
            folder_.RemoveEmptyFolder(*it);
    }

    Seen Look(const std::string& rel) override
    {
        Seen seen;
        // A failed look is not an error here: the caller gets the result in `examined` and the
        // cause in `reason`.
        seen.examined = folder_.Examine(rel, seen.entry, &seen.reason);
        return seen;
    }

    bool FolderReady(const std::string& folder) override { return ready_.contains(folder); }

    bool UseFolder(const std::string& folder, bool missing, std::string& reason) override
    {
        // `missing` is what the caller found. A folder that is there already is taken as ready
        // without touching the disk.
        if (missing) {
            const auto planned = makeActions_.find(folder);
            Action* action = planned != makeActions_.end() ? planned->second : nullptr;
            switch (folder_.MakeFolder(folder, &reason)) {
            case platform::FolderMade::Created:
                // Only a folder created here is remembered. One that turned out to exist is used
                // just the same, but is not this run's to remove at the end.
                made_.push_back(folder);
                if (action)
                    action->status = ActionStatus::Done;
                break;
            case platform::FolderMade::Existed: break;
            case platform::FolderMade::Failed:
                // A folder made earlier in the run keeps its Done, even if making it again fails
                // after ForgetFolders. On failure the folder stays out of ready_, so FolderReady
                // goes on answering no.
                if (action && action->status != ActionStatus::Done) {
                    action->status = ActionStatus::Failed;
                    action->reason = reason;
                }
                return false;
            }
        }
        ready_.insert(folder);
        return true;
    }

    Placed Move(const std::string& from, const std::string& to, const platform::Entry&, std::string& reason) override
    {
        switch (folder_.Move(from, to, &reason)) {
        case platform::MoveResult::Moved: return Placed::Moved;
        case platform::MoveResult::TargetExists: return Placed::TargetExists;
        case platform::MoveResult::Failed: return Placed::Failed;
        }
        // Reached only by a value outside the three enumerators; it counts as a failure, not as a
        // move.
        return Placed::Failed;
    }

    bool RemoveEmptyFolder(const std::string& folder) override { return folder_.RemoveEmptyFolder(folder); }

    // A folder is about to be removed: none is taken for ready any more.
    void ForgetFolders() { ready_.clear(); }

private:
    platform::ConfinedFolder& folder_;
    // Points into the caller's action vector, which must not grow or be refilled between
    // NoteFolders and the last UseFolder that relies on it.
    std::unordered_map<std::string, Action*> makeActions_;
    std::unordered_set<std::string> ready_;
    // In the order of creation, which the removal at the end runs backwards.
    std::vector<std::string> made_;
};

class Executor {
public:
    Executor(Operation operation, platform::ConfinedFolder& folder, RunLog& log, const ExecuteOptions& options,
             ExecuteResult& result)
        : operation_(operation), folder_(folder), live_(folder), log_(log), options_(options), result_(result)
    {
    }

    void NoteFolders(std::vector<Action>& actions, std::size_t begin, std::size_t end, bool forgetEarlier)
    {
        live_.NoteFolders(actions, begin, end, forgetEarlier);
    }

    // False when the run is to stop here.
    bool Take(Action& action)
    {
        // Asked only ahead of a move, which is then left untouched with its status as planned. A
        // move once begun is always seen through.
        if (action.kind == ActionKind::Move && options_.stopRequested && options_.stopRequested())
            return false;
        switch (action.kind) {
        case ActionKind::MakeFolder:
            // Made when the first file that needs it is there.
            if (action.status == ActionStatus::Ready)
                action.status = ActionStatus::NotNeeded;
            // Returns ahead of the count below, so planned folders do not use up stopAfter.
            return true;
        case ActionKind::Move:
            if (operation_ == Operation::Restore)
                Restore(action);
            else
                Convert(action);
            Tally(result_.moves, action);
            // Counts every move taken, refused and unsafe ones included, so progress advances even
            // when no file does.
            if (options_.progress)
                options_.progress(++files_);
            break;
        case ActionKind::RemoveFolder:
            RemoveFolder(action);
            break;
        case ActionKind::CopyProjectFile: break; // an export's alone (Exporter.h)
        }
        // The action is done before the limit is tested: with stopAfter at 3, the third counted
        // action is carried out and then ends the run.
        return ++taken_ < options_.stopAfter;
    }

    void RemoveEmptyFoldersMade() { live_.RemoveEmptyFoldersMade(); }

private:
    void Convert(Action& action)
    {
        // An unsafe name is logged without asking the decision or touching the disk, and is not
        // counted as listed; Take still tallies it among the moves.
        if (action.status == ActionStatus::UnsafeName)
            return log_.UnsafeName(action.name);
        ++result_.tally.listed;
        DecideConversion(action, live_);
        // A file found at neither name, or at its new name only, is not
        // found where the project file has it.
        if (action.status == ActionStatus::MissingSource || action.status == ActionStatus::AlreadyInPlace)
            log_.FileNotFound(action.name);
        Account(action, [&] { log_.NotMoved(action.name, folder_.Path() + action.to, WhyNot(action)); });
    }

    void Restore(Action& action)
    {
        if (action.status == ActionStatus::UnsafeName)
            return log_.UnsafeName(action.name);
        ++result_.tally.listed;
        DecideRestore(action, live_);
        if (action.status == ActionStatus::MissingSource)
            log_.FileNotFound(action.name);
        Account(action, [&] {
            log_.NotRestored(folder_.Path() + action.from, folder_.Path() + action.to, WhyNot(action));
        });
        // Holds only for a file moved just now, since Account above turns Ready into Done.
        // RemoveFolder later asks movedOutOf_ about these folders.
        if (action.status == ActionStatus::Done) {
            std::string from = FolderOf(action.from);
            // Files of one folder tend to follow each other, so remembering the last one spares a
            // set insertion for each file.
            if (from != lastMovedOutOf_) {
                movedOutOf_.insert(from);
                lastMovedOutOf_ = std::move(from);
            }
        }
    }

    // Counts what the decision did; `refused` logs a move that was not made.
    template <typename Refused>
    void Account(Action& action, const Refused& refused)
    {
        // A status still Ready after the decision means the move was made. Three files ending as
        // Ready, AlreadyInPlace and MissingSource give listed 3, moved 1 and atTarget 2.
        switch (action.status) {
        case ActionStatus::Ready:
            action.status = ActionStatus::Done;
            ++result_.moved;
            ++result_.tally.atTarget;
            return;
        case ActionStatus::AlreadyInPlace: ++result_.tally.atTarget; return;
        case ActionStatus::MissingSource: return;
        default: refused(); return;
        }
    }

    void RemoveFolder(Action& action)
    {
        live_.ForgetFolders();
        DecideRemoval(action, live_);
        if (action.status == ActionStatus::Ready) {
            action.status = ActionStatus::Done;
            return;
        }
        // A restore tells only of a region folder it moved files out of.
        if (operation_ == Operation::Restore && !movedOutOf_.contains(action.to))
            return;
        log_.FolderNotRemoved(action.to);
    }

    Operation operation_;
    platform::ConfinedFolder& folder_;
    LiveFolder live_;
    RunLog& log_;
    // Held by reference like the folder, log and result: all of them have to outlive the executor.
    const ExecuteOptions& options_;
    ExecuteResult& result_;
    std::unordered_set<std::string> movedOutOf_;
    std::string lastMovedOutOf_;
    std::size_t taken_ = 0;
    std::size_t files_ = 0;
};

// Runs the groups that `next` hands out, then the actions after them.
// `streaming`: each group's actions replace the earlier group's.
template <typename NextGroup, typename Finish>
ExecuteResult Run(const Plan& header, LogLines& lines, const ExecuteOptions& options, bool streaming,
                  const NextGroup& next, const Finish& finish)
{
    ExecuteResult result;
    RunLog log(lines, result.counts);
    // Tested before the folder is opened, so a plan that was stopped changes nothing on the disk.
    // For a number error this call throws instead of returning.
    if (EndStoppedRun(header, log, options.showMessage)) {
        result.outcome =
            header.outcome == PlanOutcome::NoTrackList ? ConvertOutcome::NoTrackList : ConvertOutcome::Stopped;
        return result;
    }
    log.Begin(header.projectFolder);
    log.Separator();

    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(header.projectFolder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {header.projectFolder, reason}));
    // What a killed run left comes first: its half-done move finished, its
    // temporary files (a log being written) cleared.
    if (const platform::ClaimJournal journal = folder.FinishInterruptedMoves();
        journal.verdict == platform::ClaimJournal::Verdict::NotOurs) {
        // A journal that is not ours does not end the run: it is noted in the log and the result,
        // and the moves go ahead.
        log.JournalLeft(folder.Path() + platform::kJournalName, journal.why);
        result.journalLeft = journal.why;
    }
    // Comes after the interrupted moves are finished, so that clearing temporaries cannot take a
    // file such a move still needs.
    folder.RemoveLeftoverTemporaries("", &result.leftovers);
    for (const std::string& leftover : result.leftovers)
        log.LeftoverRemoved(leftover);

    Executor executor(header.operation, folder, log, options, result);
    // Set ahead of the work: a run cut short also returns Completed, and only `interrupted` tells
    // the two apart.
    result.outcome = ConvertOutcome::Completed;
    const PlanGroup* group = nullptr;
    std::vector<Action>* actions = nullptr;
    while (next(group, actions)) {
        executor.NoteFolders(*actions, group->begin, group->end, streaming);
        if (group->isTrack) {
            log.Subfolder(group->trackFolder);
            if (group->unsafeTrack)
                log.UnsafeName(group->trackName);
        }
        for (std::size_t i = group->begin; i < group->end; ++i) {
            // Stopping returns at once: later groups, the closing actions and the removal of empty
            // folders are all skipped.
            if (!executor.Take((*actions)[i])) {
                result.interrupted = true;
                return result;
            }
        }
        log.Separator();
    }
    std::size_t begin = 0;
    actions = finish(begin);
    // Without streaming this adds to the folders noted for the groups; with streaming it replaces
    // them, as the vector now holds the closing actions alone.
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

bool EndStoppedRun(const Plan& header, RunLog& log, const MessageCallback& showMessage)
{
    switch (header.outcome) {
    case PlanOutcome::Ready: return false;
    // Ends the run without a log line, message or exception; the caller learns of it from the
    // outcome alone.
    case PlanOutcome::NoTrackList: return true;
    case PlanOutcome::OldProject:
    case PlanOutcome::NumberError: break;
    }
    log.Begin(header.projectFolder);
    log.StoppedAt(header.stopGroup, header.stopTrackFolder);
    // Thrown after the log lines above, so the log already shows where the planning stopped.
    if (header.outcome == PlanOutcome::NumberError)
        throw Error(header.error);
    if (showMessage)
        showMessage(kOldProjectMessage);
    return true;
}

// The groups are index ranges into the plan's one action vector, so after the run the caller can
// read each action's status there.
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
            // The closing actions sit behind those of the groups in the same vector, from
            // cleanupBegin to its end.
            begin = plan.cleanupBegin;
            return &plan.actions;
        });
}

ExecuteResult Execute(GroupPlanner& planner, LogLines& log, const ExecuteOptions& options)
{
    // Both are reused for each group and live here because Run keeps pointers to them between
    // calls. The statuses of a group are gone once the next one is asked for.
    PlanGroup group;
    std::vector<Action> actions;
    return Run(
        planner.Header(), log, options, true,
        [&](const PlanGroup*& current, std::vector<Action>*& list) {
            actions.clear();
            if (!planner.Next(group, actions))
                return false;
            current = &group;
            list = &actions;
            return true;
        },
        [&](std::size_t& begin) {
            // Emptied first, so that the closing actions start at index 0 and no action of the
            // last group is taken twice.
            actions.clear();
            begin = 0;
            planner.Finish(actions);
            return &actions;
        });
}

} // namespace tavrin
