#include "ConvertProject.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "EscapeControls.h"
#include "NameRules.h"

#include <optional>
#include <vector>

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

bool HoldsWildcard(std::string_view name)
{
    return name.find_first_of("*?") != std::string_view::npos;
}

// A file stands at the path: a file, a special file, or a link to anything
// but a folder. A link is moved as the link; what it points at is not touched.
bool IsFileLike(const platform::Entry& entry)
{
    switch (entry.type) {
    case platform::EntryType::File:
    case platform::EntryType::Other: return true;
    case platform::EntryType::Link:
        return entry.linkTarget != platform::EntryType::Folder && entry.linkTarget != platform::EntryType::Missing;
    case platform::EntryType::Missing:
    case platform::EntryType::Folder: return false;
    }
    return false;
}

// One conversion run over an opened project folder.
class Run {
public:
    Run(platform::ConfinedFolder& folder, LogLines& log, ConvertTally& tally)
        : folder_(folder), log_(log), tally_(tally)
    {
    }

    void MoveRegion(const std::string& trackFolder, std::int32_t trackNumber, std::string_view channelName,
                    std::string_view regionName)
    {
        if (!StartsWith(regionName, "Region"))
            return;
        if (HoldsPathSyntax(regionName)) {
            log_.Append(std::string(kUnsafeNameLine) + EscapeControls(regionName) + "\"");
            return;
        }
        ++tally_.listed;
        const std::string source = trackFolder + std::string(regionName);
        const std::string regionFolder = RegionNumber(regionName);
        const std::string target = regionFolder + NewFileName(trackNumber, channelName, regionName);

        auto notMoved = [&](const std::string& why) {
            log_.Append(std::string(kNotMovedLine) + EscapeControls(regionName) + "\" -> \"" +
                        EscapeControls(folder_.Path() + target) + "\" (" + why + ")");
        };
        platform::Entry entry;
        std::string reason;
        // Wildcards in a region name find no file, as the file-exists test of
        // the desktop's system has it.
        const platform::Examined examined =
            HoldsWildcard(regionName) ? platform::Examined::Ok : folder_.Examine(source, entry, &reason);
        if (examined != platform::Examined::Ok)
            return notMoved(reason);
        if (!IsFileLike(entry)) {
            log_.Append("FileNotFound :  \"" + EscapeControls(regionName) + "\"");
            // Converted by an earlier run, perhaps.
            platform::Entry atTarget;
            if (folder_.Examine(target, atTarget) == platform::Examined::Ok && atTarget.type != platform::EntryType::Missing &&
                atTarget.type != platform::EntryType::Folder)
                ++tally_.atTarget;
            return;
        }
        if (!EnsureRegionFolder(regionFolder, reason))
            return notMoved(reason);
        switch (folder_.Move(source, target, &reason)) {
        case platform::MoveResult::Moved: ++tally_.atTarget; return;
        case platform::MoveResult::TargetExists: return notMoved("target exists");
        case platform::MoveResult::Failed: return notMoved(reason);
        }
    }

    // Region folders this run made and that nothing went into are removed
    // again.
    void RemoveEmptyRegionFolders()
    {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it)
            folder_.RemoveEmptyFolder(*it);
    }

private:
    bool EnsureRegionFolder(const std::string& regionFolder, std::string& reason)
    {
        switch (folder_.MakeFolder(regionFolder, &reason)) {
        case platform::FolderMade::Created: created_.push_back(regionFolder); return true;
        case platform::FolderMade::Existed: return true;
        case platform::FolderMade::Failed: return false;
        }
        return false;
    }

    platform::ConfinedFolder& folder_;
    LogLines& log_;
    ConvertTally& tally_;
    std::vector<std::string> created_;
};

} // namespace

ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage, ConvertTally* tally)
{
    const XmlNode project = FindElement(doc.Document(), "REVAVProject");
    const XmlNode trackList = project ? FindElement(project, "TrackList") : XmlNode();
    if (!trackList)
        return ConvertOutcome::NoTrackList;

    log.Clear();
    log.Append("Path = " + EscapeControls(projectFolder));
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
                log.Append("SubfolderName = " + EscapeControls(TrackFolderName(track->name)));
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

    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(projectFolder, &reason))
        throw Error(FormatText("Unable to open folder \"%s\": %s", {projectFolder, reason}));

    ConvertTally ownTally;
    Run run(folder, log, tally ? *tally : ownTally);
    for (XmlNode child = trackList.FirstChild(); child; child = child.NextSibling()) {
        if (const auto track = AsTrack(child)) {
            const std::string trackFolder = TrackFolderName(track->name);
            log.Append("SubfolderName = " + EscapeControls(trackFolder));
            if (IsUnsafeTrackFolder(trackFolder)) {
                log.Append(std::string(kUnsafeNameLine) + EscapeControls(track->name) + "\"");
            } else {
                const std::int32_t number = TrackNumber(track->name);
                const std::string_view channelName = *child.FindAttribute("FriendlyName");
                for (XmlNode region = child.FirstChild(); region; region = region.NextSibling()) {
                    if (region.Kind() != NodeKind::Element)
                        continue;
                    if (const auto regionName = region.FindAttribute("Name"))
                        run.MoveRegion(trackFolder, number, channelName, *regionName);
                }
                if (!folder.RemoveEmptyFolder(trackFolder))
                    log.Append("Folder not found (or not empty) : " + EscapeControls(trackFolder));
            }
        }
        log.Append(kSeparatorLine);
    }
    run.RemoveEmptyRegionFolders();
    return ConvertOutcome::Completed;
}

} // namespace tavrin
