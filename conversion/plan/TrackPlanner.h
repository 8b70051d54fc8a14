#pragma once

// What the conversion and restore planners share: the walk over the track
// list one track at a time, the region files of a track with their converted
// names, and the predictions for the folders a plan makes and removes.

#include "ConfinedFolder.h"
#include "FolderView.h"
#include "GroupPlanner.h"
#include "NameRules.h"
#include "Plan.h"
#include "ProjectTracks.h"
#include "XmlDoc.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// One region file of a track, as a conversion names it.
struct RegionFile {
    std::string_view name; // from the project file
    std::string original;  // "<track folder>/<name>"
    std::string converted; // "<region folder>/<new name>"; empty when unsafe
    std::string regionFolder;
    std::string newName;
    bool unsafe = false; // the name would lead out of its folder
};

// Calls `visit(const RegionFile&)` for each region file of a track, in the
// project's order.
template <typename Visit>
void ForEachRegionFile(XmlNode track, const std::string& trackFolder, std::string_view trackName, const Visit& visit)
{
    const std::int32_t number = TrackNumber(trackName);
    const std::string_view channelName = *track.FindAttribute("FriendlyName");
    RegionFile file;
    for (XmlNode region = track.FirstChild(); region; region = region.NextSibling()) {
        if (region.Kind() != NodeKind::Element)
            continue;
        const auto name = region.FindAttribute("Name");
        if (!name || !IsRegionName(*name))
            continue;
        file.name = *name;
        file.original = trackFolder + std::string(*name);
        file.unsafe = HoldsPathSyntax(*name);
        if (file.unsafe) {
            file.regionFolder.clear();
            file.newName.clear();
            file.converted.clear();
        } else {
            file.regionFolder = RegionNumber(*name);
            file.newName = NewFileName(number, channelName, *name);
            file.converted = file.regionFolder + file.newName;
        }
        visit(static_cast<const RegionFile&>(file));
    }
}

class TrackPlanner : public GroupPlanner {
public:
    const Plan& Header() const override { return header_; }
    bool Next(PlanGroup& group, std::vector<Action>& actions) override;

protected:
    // Checks the tracks; with `disk`, predicts against it.
    TrackPlanner(Operation operation, const XmlDoc& doc, const std::string& projectFolder,
                 platform::ConfinedFolder* disk);

    // Appends the actions for one track whose folder is safe.
    virtual void PlanTrack(XmlNode track, const PlanGroup& group, std::vector<Action>& actions) = 0;

    // Predicts the removal of a folder the plan leaves empty, by the
    // executor's rule (DecideRemoval).
    void PredictRemoval(Action& remove);

    // The track list (null when the plan stops before the tracks).
    XmlNode TrackList() const { return trackList_; }

    Plan header_;
    std::optional<FolderView> view_;

private:
    XmlNode trackList_;
    XmlNode next_;
};

} // namespace tavrin

