#include "RestorePlanner.h"

#include "TrackPlanner.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

class RestorePlanner : public TrackPlanner {
public:
    RestorePlanner(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
        : TrackPlanner(Operation::Restore, doc, projectFolder, disk)
    {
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
                if (std::find(places.begin(), places.end(), file.original) == places.end())
                    places.push_back(file.original);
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
                move.status = ActionStatus::UnsafeName;
            } else {
                for (const auto& place : originals_[file.converted])
                    if (place != file.original)
                        move.alternatives.push_back(place);
                if (view_)
                    Predict(move, actions);
            }
            actions.push_back(std::move(move));
        });
    }

    // The same checks, in the same order, as the executor makes.
    void Predict(Action& move, std::vector<Action>& actions)
    {
        auto status = [&](ActionStatus s, std::string reason = {}) { SetStatus(move, s, std::move(reason)); };
        auto unreadable = [&](const FolderView::Seen& seen) {
            if (seen.examined == Examined::FolderLink)
                return status(ActionStatus::FolderIsLink);
            return status(ActionStatus::CannotExamine, seen.reason);
        };
        FolderView& view = *view_;
        const FolderView::Seen& original = view.Look(move.to);
        if (original.examined != Examined::Ok)
            return unreadable(original);
        if (HoldsRegionFile(original.entry))
            return status(ActionStatus::AlreadyInPlace);
        const FolderView::Seen& converted = view.Look(move.from);
        if (converted.examined != Examined::Ok)
            return unreadable(converted);
        if (!IsConvertedFile(converted.entry))
            return status(ActionStatus::MissingSource);
        const platform::Entry file = converted.entry;
        if (!move.alternatives.empty()) {
            std::size_t free = 1;
            for (const auto& other : move.alternatives) {
                const FolderView::Seen& place = view.Look(other);
                free += place.examined == Examined::Ok && place.entry.type == EntryType::Missing;
            }
            if (free != 1)
                return status(ActionStatus::Ambiguous, std::to_string(free) + " original places are free");
        }
        if (!PredictFolderFor(move, FolderOf(move.to), move.name, actions))
            return;
        view.Remove(move.from);
        view.Add(move.to, file);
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
