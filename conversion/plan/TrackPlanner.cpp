#include "TrackPlanner.h"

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
    if (header_.outcome != PlanOutcome::Ready)
        return;
    trackList_ = trackList;
    next_ = trackList.FirstChild();
    if (disk)
        view_.emplace(*disk);
}

bool TrackPlanner::Next(PlanGroup& group, std::vector<Action>& actions)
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
            PlanTrack(child, group, actions);
    }
    group.end = actions.size();
    return true;
}

bool TrackPlanner::PredictFolderFor(Action& move, const std::string& folder, std::string_view fileName,
                                    std::vector<Action>& actions)
{
    FolderView& view = *view_;
    // The project folder itself is there and never made.
    bool makeFolder = false;
    if (folder.size() > 1) {
        const FolderView::Seen& seen = view.Look(folder);
        if (seen.examined == Examined::Failed) {
            SetStatus(move, ActionStatus::CannotExamine, seen.reason);
            return false;
        }
        if (seen.examined == Examined::FolderLink || seen.entry.type == EntryType::Link) {
            SetStatus(move, ActionStatus::FolderIsLink);
            return false;
        }
        if (seen.entry.type == EntryType::File || seen.entry.type == EntryType::Other) {
            SetStatus(move, ActionStatus::FolderBlocked);
            return false;
        }
        makeFolder = seen.entry.type == EntryType::Missing;
    }
    if (platform::NameTooLong(fileName)) {
        SetStatus(move, ActionStatus::NameTooLong);
        return false;
    }
    if (makeFolder) {
        Action make;
        make.kind = ActionKind::MakeFolder;
        make.to = folder;
        actions.push_back(std::move(make));
        platform::Entry made;
        made.type = EntryType::Folder;
        view.Add(folder, made);
    }
    return true;
}

void TrackPlanner::PredictRemoval(Action& remove)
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

} // namespace tavrin
