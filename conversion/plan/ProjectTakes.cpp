/*
 * Lists the takes of each track, with the file each is in now or the reason it cannot be had.
 * ListTakes plans a conversion but does not carry it out, lets AddAudioFacts add the audio facts,
 * then walks the plan's groups and the track list's children in step. The group supplies the
 * actions, the XML node the channel name.
 */
#include "ProjectTakes.h"

#include "ConversionPlanner.h"
#include "NameRules.h"
#include "ProjectTracks.h"

namespace tavrin {

namespace {

bool IsFile(platform::ConfinedFolder& disk, const std::string& rel)
{
    platform::Entry entry;
    return !rel.empty() && disk.Examine(rel, entry) == platform::Examined::Ok &&
           entry.type == platform::EntryType::File;
}

} // namespace

ProjectTakes ListTakes(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder& disk)
{
    ProjectTakes out;
    Plan plan = PlanConversion(doc, projectFolder, &disk);
    out.outcome = plan.outcome;
    out.error = plan.error;
    // A stopped plan yields its outcome and error, and no tracks.
    if (plan.outcome != PlanOutcome::Ready)
        return out;
    AddAudioFacts(plan, disk, plan.cleanupBegin);

    // The plan's groups are the track list's children, in order.
    XmlNode child = FindTrackList(doc).FirstChild();
    for (const PlanGroup& group : plan.groups) {
        const XmlNode node = child;
        // Advanced before the test for a track, so that other children use up their node too;
        // otherwise later tracks would read a neighbour's FriendlyName.
        child = child.NextSibling();
        if (!group.isTrack)
            continue;
        TrackTakes track;
        track.number = TrackNumber(group.trackName);
        track.channel = std::string(node.FindAttribute("FriendlyName").value_or(""));
        if (group.unsafeTrack) {
            // Its folder cannot be reached: none of its files can.
            for (XmlNode region = node.FirstChild(); region; region = region.NextSibling())
                if (region.Kind() == NodeKind::Element)
                    if (const auto name = region.FindAttribute("Name"); name && IsRegionName(*name))
                        track.takes.push_back({std::string(*name), {}, {}, kTakeUnreachableReason, {}});
            out.tracks.push_back(std::move(track));
            continue;
        }
        for (std::size_t i = group.begin; i < group.end; ++i) {
            const Action& action = plan.actions[i];
            // A group's range can hold folder actions as well; only a Move stands for a region
            // file.
            if (action.kind != ActionKind::Move)
                continue;
            TakeFile take;
            take.name = action.name;
            take.audio = action.audio;
            if (action.status == ActionStatus::UnsafeName) {
                take.why = kTakeUnreachableReason;
            } else {
                // Taken from the target, so it is set for missing and unconverted files too. `rel`
                // names the target only under AlreadyInPlace: with TargetTaken, what stands there
                // need not be this take.
                take.regionFolder = FolderOf(action.to);
                // Where AddAudioFacts read it: the track folder first, the
                // converted name for a file converted before.
                if (IsFile(disk, action.from))
                    take.rel = action.from;
                else if (action.status == ActionStatus::AlreadyInPlace && IsFile(disk, action.to))
                    take.rel = action.to;
                else
                    take.why = kTakeMissingReason;
            }
            track.takes.push_back(std::move(take));
        }
        out.tracks.push_back(std::move(track));
    }
    return out;
}

} // namespace tavrin
