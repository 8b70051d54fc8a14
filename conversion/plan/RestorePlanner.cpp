#include "RestorePlanner.h"

#include "Files.h"
#include "FolderView.h"
#include "NameRules.h"
#include "ProjectTracks.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

// Calls `visit(converted, original, name)` for each region file of the
// tracks a conversion handles, and `unsafe(name)` for a region name that
// would lead out of its folder.
template <typename Visit>
void ForEachRegion(XmlNode track, const std::string& trackFolder, std::string_view trackName, const Visit& visit)
{
    const std::int32_t number = TrackNumber(trackName);
    const std::string_view channelName = *track.FindAttribute("FriendlyName");
    for (XmlNode region = track.FirstChild(); region; region = region.NextSibling()) {
        if (region.Kind() != NodeKind::Element)
            continue;
        const auto name = region.FindAttribute("Name");
        if (!name || !IsRegionName(*name))
            continue;
        if (HoldsPathSyntax(*name))
            visit(std::string(), trackFolder + std::string(*name), *name, true);
        else
            visit(RegionNumber(*name) + NewFileName(number, channelName, *name), trackFolder + std::string(*name),
                  *name, false);
    }
}

std::string RegionFolderOf(const std::string& converted)
{
    const auto end = converted.rfind(platform::kSeparator);
    return end == std::string::npos ? std::string() : converted.substr(0, end + 1);
}

class RestorePlanner : public GroupPlanner {
public:
    RestorePlanner(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
    {
        header_.operation = Operation::Restore;
        header_.projectFolder = projectFolder;
        const XmlNode trackList = FindTrackList(doc);
        if (!trackList) {
            header_.outcome = PlanOutcome::NoTrackList;
            return;
        }
        CheckTracks(trackList, header_);
        if (header_.outcome != PlanOutcome::Ready)
            return;
        next_ = trackList.FirstChild();
        if (disk)
            view_.emplace(*disk);
        // Which original places each converted name may have come from.
        for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling()) {
            const auto track = AsTrack(child);
            if (!track)
                continue;
            const std::string trackFolder = TrackFolderName(track->name);
            if (IsUnsafeTrackFolder(trackFolder))
                continue;
            ForEachRegion(child, trackFolder, track->name,
                          [&](const std::string& converted, const std::string& original, std::string_view, bool unsafe) {
                              if (unsafe)
                                  return;
                              auto& places = originals_[converted];
                              if (std::find(places.begin(), places.end(), original) == places.end())
                                  places.push_back(original);
                              if (regionFolderSet_.insert(RegionFolderOf(converted)).second)
                                  regionFolders_.push_back(RegionFolderOf(converted));
                          });
        }
    }

    const Plan& Header() const override { return header_; }

    bool Next(PlanGroup& group, std::vector<Action>& actions) override
    {
        if (!next_)
            return false;
        const XmlNode child = next_;
        next_ = next_.NextSibling();
        group = PlanGroup();
        group.begin = actions.size();
        if (const auto track = AsTrack(child)) {
            group.isTrack = true;
            group.trackName = std::string(track->name);
            group.trackFolder = TrackFolderName(track->name);
            group.unsafeTrack = IsUnsafeTrackFolder(group.trackFolder);
            if (!group.unsafeTrack)
                ForEachRegion(child, group.trackFolder, track->name,
                              [&](const std::string& converted, const std::string& original, std::string_view name,
                                  bool unsafe) { PlanRegion(converted, original, name, unsafe, actions); });
        }
        group.end = actions.size();
        return true;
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
    void PlanRegion(const std::string& converted, const std::string& original, std::string_view name, bool unsafe,
                    std::vector<Action>& actions)
    {
        Action move;
        move.name = std::string(name);
        move.from = converted;
        move.to = original;
        if (unsafe) {
            move.status = ActionStatus::UnsafeName;
        } else {
            for (const auto& place : originals_[converted])
                if (place != original)
                    move.alternatives.push_back(place);
            if (view_)
                Predict(move, actions);
        }
        actions.push_back(std::move(move));
    }

    // The same checks, in the same order, as the executor makes.
    void Predict(Action& move, std::vector<Action>& actions)
    {
        auto status = [&](ActionStatus s, std::string reason = {}) {
            move.status = s;
            move.reason = std::move(reason);
        };
        auto unreadable = [&](const FolderView::Seen& seen) {
            if (seen.examined == Examined::FolderLink)
                return status(ActionStatus::FolderIsLink);
            return status(ActionStatus::CannotExamine, seen.reason);
        };
        FolderView& view = *view_;
        const FolderView::Seen& original = view.Look(move.to);
        if (original.examined != Examined::Ok)
            return unreadable(original);
        if (IsFileLike(original.entry))
            return status(ActionStatus::AlreadyInPlace);
        const FolderView::Seen& converted = view.Look(move.from);
        if (converted.examined != Examined::Ok)
            return unreadable(converted);
        if (!IsFileLike(converted.entry))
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
        const std::string trackFolder = RegionFolderOf(move.to);
        const FolderView::Seen& folder = view.Look(trackFolder);
        if (folder.examined != Examined::Ok || folder.entry.type == EntryType::Link)
            return folder.examined == Examined::Failed ? unreadable(folder) : status(ActionStatus::FolderIsLink);
        if (folder.entry.type == EntryType::File || folder.entry.type == EntryType::Other)
            return status(ActionStatus::FolderBlocked);
        if (platform::NameTooLong(move.name))
            return status(ActionStatus::NameTooLong);
        if (folder.entry.type == EntryType::Missing) {
            Action make;
            make.kind = ActionKind::MakeFolder;
            make.to = trackFolder;
            actions.push_back(std::move(make));
            platform::Entry made;
            made.type = EntryType::Folder;
            view.Add(trackFolder, made);
        }
        view.Remove(move.from);
        view.Add(move.to, file);
    }

    void PredictRemoval(Action& remove)
    {
        FolderView& view = *view_;
        const FolderView::Seen& folder = view.Look(remove.to);
        if (folder.examined == Examined::FolderLink || folder.entry.type == EntryType::Link) {
            remove.status = ActionStatus::FolderIsLink;
        } else if (folder.examined == Examined::Failed) {
            remove.status = ActionStatus::CannotExamine;
            remove.reason = folder.reason;
        } else if (folder.entry.type != EntryType::Folder) {
            remove.status = ActionStatus::NothingThere;
        } else if (!view.WillBeEmpty(remove.to)) {
            remove.status = ActionStatus::NotEmpty;
        } else {
            view.Remove(remove.to);
        }
    }

    Plan header_;
    XmlNode next_;
    std::optional<FolderView> view_;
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
