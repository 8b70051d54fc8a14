/*
 * Turns a levels report into a gig sheet page and writes such a page to disk. GigSheetOf flattens
 * the report into one row per track and one cell per take, and GigSheetPage hands that to
 * GigSheetHtml. WriteGigSheetFile takes the finished page as text and refuses a place inside the
 * project folder.
 */
#include "GigSheet.h"

#include "ConfinedFolder.h"
#include "Files.h"
#include "Plan.h"
#include "SessionPlanner.h"

namespace tavrin {

GigSheet GigSheetOf(const LevelsReport& report, const std::string& projectFileName)
{
    GigSheet sheet;
    sheet.project = SessionProjectName(projectFileName);
    sheet.projectFolder = report.projectFolder;
    for (const TrackLevels& track : report.tracks) {
        GigSheetTrack row;
        row.number = track.number;
        row.channel = track.channel;
        for (const TakeReport& take : track.takes) {
            GigSheetTake cell;
            cell.name = take.file.name;
            cell.file = take.file.rel.empty() ? std::string() : PortablePath(take.file.rel);
            cell.column = PortablePath(take.file.regionFolder);
            // The column is named without its closing slash: "12/" becomes "12".
            if (!cell.column.empty() && cell.column.back() == '/')
                cell.column.pop_back();
            cell.hasLevels = take.HasLevels();
            if (!cell.hasLevels)
                cell.state = TakeStateText(take.state);
            cell.why = take.why;
            if (take.HasLevels() || take.file.audio)
                cell.seconds = take.Seconds();
            cell.peakDb = audio::LinearToDb(take.Peak());
            // The rate that came with the levels goes first, then the one in the file's own facts;
            // 0 means neither is there.
            cell.sampleRate = take.HasLevels() ? take.levels.sampleRate
                              : take.file.audio ? take.file.audio->facts.sampleRate
                                                : 0;
            cell.silent = take.Silent();
            cell.clipped = take.Clipped();
            cell.cutShort = take.CutShort();
            cell.otherRate = take.OtherRate();
            cell.otherLength = take.OtherLength();
            if (take.HasLevels())
                for (const audio::ChannelLevels& channel : take.levels.channels)
                    cell.overview.push_back(channel.overview);
            row.takes.push_back(std::move(cell));
        }
        sheet.tracks.push_back(std::move(row));
    }
    return sheet;
}

// The path is resolved before it is judged, so a link leading into the project is refused too. The
// test compares plain text, so `projectFolder` has to be a resolved path ending with the
// separator.
bool WriteGigSheetFile(const std::string& path, const std::string& page, const std::string& projectFolder,
                       std::string* reason)
{
    const std::string absolute = platform::AbsolutePath(path);
    // A path that ends with a separator leaves an empty name here, which is refused below.
    const std::string name = absolute.substr(platform::FolderPart(absolute).size());
    // The folder that really holds it, whatever links lead there.
    std::string folder = platform::RealPath(platform::FolderPart(absolute), reason);
    if (folder.empty())
        return false;
    // Needed before the prefix test: "/gigs/a" does not start with "/gigs/a/", so the project
    // folder itself would pass as outside.
    if (!folder.ends_with(platform::kSeparator))
        folder += platform::kSeparator;
    if (name.empty() || name == "." || name == "..") {
        if (reason)
            *reason = "not a file name";
        return false;
    }
    if (folder.starts_with(projectFolder)) {
        if (reason)
            *reason = kGigSheetInProjectReason;
        return false;
    }
    platform::ConfinedFolder out;
    if (!out.Open(folder, reason))
        return false;
    return out.RewriteFile(name, page, reason);
}

std::string GigSheetPage(const LevelsReport& report, const std::string& projectFileName)
{
    return GigSheetHtml(GigSheetOf(report, projectFileName));
}

} // namespace tavrin
