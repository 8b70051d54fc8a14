#include "ConversionPlanner.h"

#include "TrackPlanner.h"

namespace tavrin {

namespace {

using platform::EntryType;
using platform::Examined;

class ConversionPlanner : public TrackPlanner {
public:
    ConversionPlanner(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk)
        : TrackPlanner(Operation::Convert, doc, projectFolder, disk)
    {
    }

    void Finish(std::vector<Action>&) override {}

private:
    void PlanTrack(XmlNode track, const PlanGroup& group, std::vector<Action>& actions) override
    {
        ForEachRegionFile(track, group.trackFolder, group.trackName, [&](const RegionFile& file) {
            Action move;
            move.name = std::string(file.name);
            move.from = file.original;
            if (file.unsafe) {
                move.status = ActionStatus::UnsafeName;
            } else {
                move.to = file.converted;
                if (view_)
                    Predict(move, file, actions);
            }
            actions.push_back(std::move(move));
        });
        Action remove;
        remove.kind = ActionKind::RemoveFolder;
        remove.to = group.trackFolder;
        if (view_)
            PredictRemoval(remove);
        actions.push_back(std::move(remove));
    }

    // The same checks, in the same order, as the executor makes.
    void Predict(Action& move, const RegionFile& file, std::vector<Action>& actions)
    {
        auto status = [&](ActionStatus s, std::string reason = {}) { SetStatus(move, s, std::move(reason)); };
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
            const bool there = target.examined == Examined::Ok && HoldsRegionFile(target.entry);
            return status(there ? ActionStatus::AlreadyInPlace : ActionStatus::MissingSource);
        }
        // The region folder: there, made earlier in the plan, or to be made.
        if (!PredictFolderFor(move, file.regionFolder, file.newName, actions))
            return;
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
