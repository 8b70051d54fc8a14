#include "ConversionPlanner.h"

#include "FolderView.h"
#include "NameRules.h"
#include "ProjectTracks.h"

#include <optional>
#include <unordered_set>

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

class ConversionPlanner : public GroupPlanner {
public:
    ConversionPlanner(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
    {
        header_.operation = Operation::Convert;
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
                PlanTrack(child, group.trackFolder, track->name, actions);
        }
        group.end = actions.size();
        return true;
    }

    void Finish(std::vector<Action>&) override {}

private:
    void PlanTrack(XmlNode node, const std::string& trackFolder, std::string_view trackName,
                   std::vector<Action>& actions)
    {
        const std::int32_t number = TrackNumber(trackName);
        const std::string_view channelName = *node.FindAttribute("FriendlyName");
        for (XmlNode region = node.FirstChild(); region; region = region.NextSibling()) {
            if (region.Kind() != NodeKind::Element)
                continue;
            const auto name = region.FindAttribute("Name");
            if (!name || !IsRegionName(*name))
                continue;
            Action move;
            move.name = std::string(*name);
            move.from = trackFolder + move.name;
            if (HoldsPathSyntax(*name)) {
                move.status = ActionStatus::UnsafeName;
            } else {
                const std::string regionFolder = RegionNumber(*name);
                const std::string newName = NewFileName(number, channelName, *name);
                move.to = regionFolder + newName;
                if (view_)
                    Predict(move, regionFolder, newName, actions);
            }
            actions.push_back(std::move(move));
        }
        Action remove;
        remove.kind = ActionKind::RemoveFolder;
        remove.to = trackFolder;
        if (view_)
            PredictRemoval(remove);
        actions.push_back(std::move(remove));
    }

    // The same checks, in the same order, as the executor makes.
    void Predict(Action& move, const std::string& regionFolder, const std::string& newName,
                 std::vector<Action>& actions)
    {
        auto status = [&](ActionStatus s, std::string reason = {}) {
            move.status = s;
            move.reason = std::move(reason);
        };
        FolderView& view = *view_;
        platform::Entry source;
        if (!HoldsWildcard(move.name)) {
            const FolderView::Seen& seen = view.Look(move.from);
            if (seen.examined == Examined::FolderLink)
                return status(ActionStatus::FolderIsLink);
            if (seen.examined == Examined::Failed)
                return status(ActionStatus::CannotExamine, seen.reason);
            source = seen.entry;
        }
        if (!IsFileLike(source)) {
            const FolderView::Seen& target = view.Look(move.to);
            const bool there = target.examined == Examined::Ok && target.entry.type != EntryType::Missing &&
                               target.entry.type != EntryType::Folder;
            return status(there ? ActionStatus::AlreadyInPlace : ActionStatus::MissingSource);
        }
        // The region folder: there, made earlier in the plan, or to be made.
        bool makeFolder = false;
        if (regionFolder.size() > 1) {
            const FolderView::Seen& folder = view.Look(regionFolder);
            if (folder.examined == Examined::FolderLink || folder.entry.type == EntryType::Link)
                return status(ActionStatus::FolderIsLink);
            if (folder.examined == Examined::Failed)
                return status(ActionStatus::CannotExamine, folder.reason);
            if (folder.entry.type == EntryType::File || folder.entry.type == EntryType::Other)
                return status(ActionStatus::FolderBlocked);
            makeFolder = folder.entry.type == EntryType::Missing;
        }
        if (platform::NameTooLong(newName))
            return status(ActionStatus::NameTooLong);
        if (makeFolder) {
            Action make;
            make.kind = ActionKind::MakeFolder;
            make.to = regionFolder;
            actions.push_back(std::move(make));
            platform::Entry folder;
            folder.type = EntryType::Folder;
            view.Add(regionFolder, folder);
        }
        const FolderView::Seen& target = view.Look(move.to);
        if (target.examined == Examined::Failed)
            return status(ActionStatus::CannotExamine, target.reason);
        if (target.entry.type != EntryType::Missing) {
            // The same file under both names is what an interrupted move
            // left; the run finishes it.
            const platform::Entry exactSource = view.Exact(move.from).entry;
            const platform::Entry exactTarget = view.Exact(move.to).entry;
            const bool sameFile = exactTarget.device == exactSource.device && exactTarget.inode == exactSource.inode &&
                                  exactSource.inode != 0 && exactSource.type != EntryType::Missing;
            if (!sameFile)
                return status(ActionStatus::TargetTaken);
        }
        view.Remove(move.from);
        view.Add(move.to, source);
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
};

} // namespace

std::unique_ptr<GroupPlanner> ConversionGroups(const XmlDoc& doc, const std::string& projectFolder,
                                               platform::ConfinedFolder* disk)
{
    return std::make_unique<ConversionPlanner>(doc, projectFolder, disk);
}

Plan PlanConversion(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
{
    ConversionPlanner planner(doc, projectFolder, disk);
    return CollectPlan(planner);
}

} // namespace tavrin
