/*
 * Walks a project's track list one child at a time and hands each track whose folder name is safe
 * to the derived planner, which appends that track's actions. The constructor decides whether
 * planning can go on and sets the cursor that every Next call then moves forward. With a disk,
 * predictions run against a view of the folder in which an interrupted move already counts as
 * finished.
 */
#include "TrackPlanner.h"

#include "Decisions.h"
#include "Files.h"

namespace tavrin {

using platform::EntryType;
using platform::Examined;

TrackPlanner::TrackPlanner(Operation operation, const XmlDoc& doc, const std::string& projectFolder,
                           platform::ConfinedFolder* disk)
{
    header_.operation = operation;
    header_.projectFolder = projectFolder;
    const XmlNode trackList = FindTrackList(doc);
    if (!trackList) {
        header_.outcome = PlanOutcome::NoTrackList;
        return;
    }
    CheckTracks(trackList, header_);
    // The cursor stays null here, so Next returns false at once.
    if (header_.outcome != PlanOutcome::Ready)
        return;
    trackList_ = trackList;
    next_ = trackList.FirstChild();
    if (disk) {
        // The run finishes a killed run's move before anything else.
        view_.emplace(*disk);
        const platform::ClaimJournal judged = disk->JudgeClaimJournal();
        view_->FinishInterruptedMove(judged);
        if (judged.verdict == platform::ClaimJournal::Verdict::NotOurs)
            header_.journalLeft = judged.why;
    }
}

bool TrackPlanner::Next(PlanGroup& group, std::vector<Action>& actions)
{
    if (!next_)
        return false;
    const XmlNode child = next_;
    next_ = next_.NextSibling();
    // A child that is no track still yields a group, with an empty range.
    group = PlanGroup();
    group.begin = actions.size();
    if (const auto track = AsTrack(child)) {
        group.isTrack = true;
        group.trackName = std::string(track->name);
        group.trackFolder = TrackFolderName(track->name);
        group.unsafeTrack = IsUnsafeTrackFolder(group.trackFolder);
        if (!group.unsafeTrack)
            PlanTrack(child, group, actions);
    }
    group.end = actions.size();
    return true;
}

void TrackPlanner::PredictRemoval(Action& remove)
{
    // Needs view_, so only a planner built with a disk may call this.
    std::vector<Action> none; // a removal makes no folder
    PredictedFolder state(*view_, none);
    DecideRemoval(remove, state);
}

} // namespace tavrin
