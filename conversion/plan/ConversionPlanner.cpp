/*
 * Plans a conversion track by track: a move for each region file, then the removal of the track
 * folder. With a view of the disk, each predicted action notes its effect there, so later ones are
 * judged against the folder the earlier ones would leave.
 */
#include "ConversionPlanner.h"

#include "Decisions.h"
#include "TrackPlanner.h"

namespace tavrin {

namespace {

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
            // An unsafe name gets no target and skips the prediction.
            if (file.unsafe) {
                move.status = ActionStatus::UnsafeName;
            } else {
                move.to = file.converted;
                if (view_)
                    Predict(move, actions);
            }
            // Added only after the prediction, which may append a MakeFolder action: the folder
            // has to come before the move into it.
            actions.push_back(std::move(move));
        });
        Action remove;
        remove.kind = ActionKind::RemoveFolder;
        remove.to = group.trackFolder;
        // Predicted after the track's moves, since the folder can count as empty only once the
        // view has them noted.
        if (view_)
            PredictRemoval(remove);
        actions.push_back(std::move(remove));
    }

    // The executor's rule, on the folder as the plan leaves it.
    void Predict(Action& move, std::vector<Action>& actions)
    {
        PredictedFolder state(*view_, actions);
        DecideConversion(move, state);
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
