/*
 * Finds the track list in the project document and judges the names it holds. FindTrackList gives
 * the list's node, and AsTrack narrows its children, which need not be tracks, to those that are.
 * CountRegionFiles and CheckTracks both walk the list through AsTrack, so they agree on what a
 * track is. The name tests look at the text alone and never at the disk.
 */
#include "ProjectTracks.h"

#include "Error.h"
#include "NameRules.h"

namespace tavrin {

namespace {

// The first child element of that name. The document type declaration names
// the root element too, and a processing instruction may bear any name:
// neither is the project or its track list.
XmlNode FindElement(XmlNode parent, std::string_view name)
{
    for (XmlNode child = parent.FirstChild(); child; child = child.NextSibling())
        if (child.Kind() == NodeKind::Element && child.Name() == name)
            return child;
    return {};
}

} // namespace

XmlNode FindTrackList(const XmlDoc& doc)
{
    const XmlNode project = FindElement(doc.Document(), "REVAVProject");
    // A missing project and a missing track list both give the empty node, so callers need a
    // single test.
    return project ? FindElement(project, "TrackList") : XmlNode();
}

std::optional<Track> AsTrack(XmlNode child)
{
    if (child.Kind() != NodeKind::Element || child.Name() != "Track")
        return std::nullopt;
    const auto name = child.FindAttribute("Name");
    if (!name)
        return std::nullopt;
    return Track{child, *name};
}

bool HoldsPathSyntax(std::string_view name)
{
    // Both separators count on every platform: a name with a backslash is refused on Linux too.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return true;
#ifdef _WIN32
    if (name.find(':') != std::string_view::npos)
        return true;
#endif
    return false;
}

bool IsUnsafeTrackFolder(std::string_view folderWithSeparator)
{
    // The closing separator has to go first: "../" is tested as "..", and HoldsPathSyntax would
    // otherwise find a separator in every track folder.
    const std::string_view folder = folderWithSeparator.substr(0, folderWithSeparator.size() - 1);
    return folder == "." || folder == ".." || HoldsPathSyntax(folder);
}

bool IsRegionName(std::string_view name)
{
    // substr stops at the end of a shorter name, so "Reg" is compared whole and fails. Case
    // matters: "region1" is no region name.
    return name.substr(0, 6) == "Region";
}

bool HoldsWildcard(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

std::size_t CountRegionFiles(const XmlDoc& doc)
{
    std::size_t count = 0;
    if (const XmlNode trackList = FindTrackList(doc))
        for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling())
            if (AsTrack(child))
                for (XmlNode region = child.FirstChild(); region; region = region.NextSibling())
                    if (region.Kind() == NodeKind::Element)
                        if (const auto name = region.FindAttribute("Name"); name && IsRegionName(*name))
                            ++count;
    return count;
}

void CheckTracks(XmlNode trackList, Plan& plan)
{
    std::size_t group = 0;
    // `group` advances for children that are no tracks as well, so stopGroup is a position among
    // all children: with a comment, a good track and then a bad one, it is 2.
    for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling(), ++group) {
        const auto track = AsTrack(child);
        if (!track)
            continue;
        try {
            // Called only for the Error it throws on a number that does not fit; the number itself
            // is dropped.
            TrackNumber(track->name);
        } catch (const Error& e) {
            plan.outcome = PlanOutcome::NumberError;
            plan.error = e.what();
        }
        // The number error goes first: a track with a bad number and no channel name is reported
        // as NumberError.
        if (plan.outcome == PlanOutcome::Ready && !child.FindAttribute("FriendlyName"))
            plan.outcome = PlanOutcome::OldProject;
        if (plan.outcome != PlanOutcome::Ready) {
            plan.stopGroup = group;
            plan.stopTrackFolder = TrackFolderName(track->name);
            return;
        }
    }
}

} // namespace tavrin
