#include "ConvertProject.h"

#include "Error.h"
#include "NameRules.h"
#include "Platform.h"

#include <optional>
#include <unordered_set>

namespace tavrin {

namespace {

const std::string kSeparatorLine(44, '-');

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool HoldsPathSyntax(std::string_view name)
{
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        return true;
#ifdef _WIN32
    if (name.find(':') != std::string_view::npos)
        return true;
#endif
    return false;
}

// A track folder name that would lead out of the project folder.
bool IsUnsafeTrackFolder(const std::string& folderWithSeparator)
{
    const std::string_view folder(folderWithSeparator.data(), folderWithSeparator.size() - 1);
    return folder == "." || folder == ".." || HoldsPathSyntax(folder);
}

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

struct Track {
    XmlNode node;
    std::string_view name;
};

// A "Track" element with a "Name" attribute, or none.
std::optional<Track> AsTrack(XmlNode child)
{
    if (child.Kind() != NodeKind::Element || child.Name() != "Track")
        return std::nullopt;
    const auto name = child.FindAttribute("Name");
    if (!name)
        return std::nullopt;
    return Track{child, *name};
}

// Region folders this run has already made sure of.
using FolderSet = std::unordered_set<std::string>;

void MoveRegion(const std::string& projectFolder, const std::string& trackFolder, std::int32_t trackNumber,
                std::string_view channelName, std::string_view regionName, FolderSet& madeFolders, LogLines& log)
{
    if (!StartsWith(regionName, "Region"))
        return;
    if (HoldsPathSyntax(regionName)) {
        log.Append(std::string(kUnsafeNameLine) + std::string(regionName) + "\"");
        return;
    }
    const std::string source = projectFolder + trackFolder + std::string(regionName);
    const std::string regionFolder = projectFolder + RegionNumber(regionName);
    const std::string target = regionFolder + NewFileName(trackNumber, channelName, regionName);

    if (!platform::FileExists(source)) {
        log.Append("FileNotFound :  \"" + std::string(regionName) + "\"");
        return;
    }
    std::string why;
    if (!madeFolders.contains(regionFolder) && !platform::ForceDirectories(regionFolder)) {
        why = "folder not created";
    } else {
        madeFolders.insert(regionFolder);
        std::string reason;
        switch (platform::MoveFileNoReplace(source, target, &reason)) {
        case platform::MoveResult::Moved:
            return;
        case platform::MoveResult::TargetExists:
            why = "target exists";
            break;
        case platform::MoveResult::Failed:
            why = reason;
            break;
        }
    }
    log.Append(std::string(kNotMovedLine) + std::string(regionName) + "\" -> \"" + target + "\" (" + why + ")");
}

} // namespace

ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage)
{
    const XmlNode project = FindElement(doc.Document(), "REVAVProject");
    const XmlNode trackList = project ? FindElement(project, "TrackList") : XmlNode();
    if (!trackList)
        return ConvertOutcome::NoTrackList;

    log.Clear();
    log.Append("Path = " + projectFolder);
    log.Append(kSeparatorLine);

    // Check every track before anything on disk is touched, so that a project
    // that cannot be converted is left exactly as it was.
    {
        std::size_t passed = 0;
        for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling(), ++passed) {
            const auto track = AsTrack(child);
            if (!track)
                continue;
            // The log shows where the check stopped: the lines of the tracks
            // before it are left out, their separator lines kept.
            auto logStop = [&] {
                for (std::size_t i = 0; i < passed; ++i)
                    log.Append(kSeparatorLine);
                log.Append("SubfolderName = " + TrackFolderName(track->name));
            };
            try {
                TrackNumber(track->name);
            } catch (const Error&) {
                logStop();
                throw;
            }
            if (child.FindAttribute("FriendlyName"))
                continue;
            logStop();
            if (showMessage)
                showMessage(kOldProjectMessage);
            return ConvertOutcome::Stopped;
        }
    }

    FolderSet madeFolders;
    for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling()) {
        if (const auto track = AsTrack(child)) {
            const std::string trackFolder = TrackFolderName(track->name);
            log.Append("SubfolderName = " + trackFolder);
            if (IsUnsafeTrackFolder(trackFolder)) {
                log.Append(std::string(kUnsafeNameLine) + std::string(track->name) + "\"");
            } else {
                const std::int32_t number = TrackNumber(track->name);
                const std::string_view channelName = *child.FindAttribute("FriendlyName");
                for (XmlNode region = child.FirstChild(); region; region = region.NextSibling()) {
                    if (region.Kind() != NodeKind::Element)
                        continue;
                    if (const auto regionName = region.FindAttribute("Name"))
                        MoveRegion(projectFolder, trackFolder, number, channelName, *regionName, madeFolders, log);
                }
                const std::string trackPath = projectFolder + trackFolder;
                if (!platform::RemoveEmptyDir(trackPath))
                    log.Append("Folder not found (or not empty) : " + trackFolder);
                else
                    madeFolders.erase(trackPath); // a track folder may share a region folder's name
            }
        }
        log.Append(kSeparatorLine);
    }
    return ConvertOutcome::Completed;
}

} // namespace tavrin
