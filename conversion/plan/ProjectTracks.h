#pragma once

// What the project file says about the folder: its track list, the tracks
// with their folders and numbers, and the names that are safe to use.

#include "Plan.h"
#include "XmlDoc.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The track list of the project, or none when the document holds no
// REVAVProject element with a TrackList element.
XmlNode FindTrackList(const XmlDoc& doc);

// A "Track" element with a "Name" attribute.
struct Track {
    XmlNode node;
    std::string_view name;
};
std::optional<Track> AsTrack(XmlNode child);

// A name holding a folder separator (or, on Windows, a drive colon): it would
// lead out of its folder.
bool HoldsPathSyntax(std::string_view name);

// A track folder name ("<name>/") that would lead out of the project folder.
bool IsUnsafeTrackFolder(std::string_view folderWithSeparator);

// Only names beginning with "Region" are region files to convert.
bool IsRegionName(std::string_view name);

// '*' or '?': such a region name finds no file.
bool HoldsWildcard(std::string_view name);

// How many region files the project lists (names beginning with "Region"):
// what a run goes through.
std::size_t CountRegionFiles(const XmlDoc& doc);

// Checks every track before anything is planned: a track number that does
// not fit (NumberError) or a track without channel name (OldProject) stops
// the plan, with the group where it stopped.
void CheckTracks(XmlNode trackList, Plan& plan);

} // namespace tavrin
