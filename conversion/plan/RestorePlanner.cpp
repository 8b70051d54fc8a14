/*
 * Plans the moves that put converted region files back into their track folders, then the removal
 * of the region folders they leave. The constructor goes through the whole track list once and
 * notes, per converted name, the original places it may stand for. PlanTrack then makes one move
 * per region file and attaches the other places from that table. Finish adds one removal per
 * region folder met. The predictions are made only when there is a view of the disk.
 */
#include "RestorePlanner.h"

#include "Decisions.h"
#include "TrackPlanner.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin {

namespace {

class RestorePlanner : public TrackPlanner {
public:
    RestorePlanner(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
        : TrackPlanner(Operation::Restore, doc, projectFolder, disk)
    {
        // The table has to be complete before the first PlanTrack call, as a name in the first
        // track may be shared with a file of the last one.
        if (!TrackList())
            return; // the plan stops before the tracks
        // Which original places each converted name may have come from.
        for (XmlNode child = TrackList().FirstChild(); child; child = child.NextSibling()) {
            const auto track = AsTrack(child);
            if (!track)
                continue;
            const std::string trackFolder = TrackFolderName(track->name);
            if (IsUnsafeTrackFolder(trackFolder))
                continue;
            ForEachRegionFile(child, trackFolder, track->name, [&](const RegionFile& file) {
                if (file.unsafe)
                    return;
                auto& places = originals_[file.converted];
                // A region listed twice in one track gives the same place twice; kept once, it
                // does not look like a rival to itself.
                if (std::find(places.begin(), places.end(), file.original) == places.end())
                    places.push_back(file.original);
                // The set only tells whether a folder is new; the vector keeps the order in which
                // folders were met, which is the order of the removals.
                if (regionFolderSet_.insert(file.regionFolder).second)
                    regionFolders_.push_back(file.regionFolder);
            });
        }
    }

    // The region folders files come back from are removed when empty.
    void Finish(std::vector<Action>& actions) override
    {
        for (const std::string& folder : regionFolders_) {
            if (folder.size() <= 1)
                continue; // the project folder itself
            Action remove;
            remove.kind = ActionKind::RemoveFolder;
            remove.to = folder;
            if (view_)
                PredictRemoval(remove);
            actions.push_back(std::move(remove));
        }
    }

private:
    void PlanTrack(XmlNode track, const PlanGroup& group, std::vector<Action>& actions) override
    {
        ForEachRegionFile(track, group.trackFolder, group.trackName, [&](const RegionFile& file) {
            Action move;
            move.name = std::string(file.name);
            move.from = file.converted;
            move.to = file.original;
            if (file.unsafe) {
                // An unsafe name keeps its `from` and `to` for the report, but gets no
                // alternatives and no prediction.
                move.status = ActionStatus::UnsafeName;
            } else {
                // If places A and B share one converted name, the move to A lists B and the move
                // to B lists A.
                for (const auto& place : originals_[file.converted])
                    if (place != file.original)
                        move.alternatives.push_back(place);
                // Must follow the loop above, since the decision needs the alternatives, and
                // precede the push_back, so that the predicted folder holds the earlier actions
                // and not this move itself.
                if (view_)
                    Predict(move, actions);
            }
            actions.push_back(std::move(move));
        });
    }

    // The executor's rule, on the folder as the plan leaves it.
    void Predict(Action& move, std::vector<Action>& actions)
    {
        PredictedFolder state(*view_, actions);
        DecideRestore(move, state);
    }

    std::unordered_map<std::string, std::vector<std::string>> originals_;
    std::vector<std::string> regionFolders_;
    std::unordered_set<std::string> regionFolderSet_;
};

} // namespace

std::unique_ptr<GroupPlanner> RestoreGroups(const XmlDoc& doc, const std::string& projectFolder,
                                            platform::ConfinedFolder* disk)
{
    return std::make_unique<RestorePlanner>(doc, projectFolder, disk);
}

Plan PlanRestore(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
{
    RestorePlanner planner(doc, projectFolder, disk);
    return CollectPlan(planner);
}

} // namespace tavrin
