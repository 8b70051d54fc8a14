/*
 * Plans one Reaper and one Ardour session for each region folder that holds converted audio.
 * PlanSessions takes the conversion plan to learn which region files already stand at their
 * converted names, groups those by region folder, and reads each file's header to build the
 * session's tracks. Files that cannot take part are sorted into lists by cause: not converted,
 * left out on request, or not audio. Unfinished headers and differing sample rates are reported,
 * but such files stay in their session. The code here only chooses names for the session files and
 * writes none of them.
 */
#include "SessionPlanner.h"

#include "ArdourSession.h"
#include "AudioFacts.h"
#include "ByteSource.h"
#include "ConversionPlanner.h"
#include "Files.h"
#include "NameRules.h"
#include "ProjectTracks.h"
#include "ReaperSession.h"
#include "SessionNames.h"

#include <algorithm>
#include <initializer_list>
#include <map>

namespace tavrin {

namespace {

// A converted region file met in the plan.
struct Found {
    std::int32_t number = 0; // its track's
    std::size_t order = 0;   // its track's place in the project file
    // The channel name from "FriendlyName", not the track's "Name" attribute; it may be blank.
    std::string trackName;
    // Relative to the project folder, with the region folder in front; `fileName` is the same
    // without that folder.
    std::string rel;
    std::string fileName;
};

// Region folders by their numbers: "999/" before "1000/".
bool FolderBefore(const std::string& a, const std::string& b)
{
    // Length decides before the text does: "999/" has 4 characters and "1000/" has 5, while a
    // plain text comparison would put "1000/" first.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

std::string WithoutExtension(const std::string& name)
{
    // Only the last extension goes: "a.b.wav" becomes "a.b". A name whose only dot is its first
    // character is kept whole, as nothing would be left of it.
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool Blank(std::string_view text)
{
    // An empty text is blank too; a tab is not.
    return text.find_first_not_of(' ') == std::string_view::npos;
}

// The first of `nameFor(1)`, `nameFor(2)`, ... that nothing holds in the
// folder `regionFolder`: the name a run's new file or folder gets.
template <typename NameFor>
std::string FreeName(platform::ConfinedFolder& disk, const std::string& regionFolder, const NameFor& nameFor)
{
    for (int attempt = 1;; ++attempt) {
        std::string name = nameFor(attempt);
        platform::Entry entry;
        // A name that cannot be examined ends the search as well, since trying further numbers
        // might fail in the same way. The limit of 1000 tries keeps the loop finite.
        if (disk.Examine(regionFolder + name, entry) != platform::Examined::Ok ||
            entry.type == platform::EntryType::Missing || attempt >= 1000)
            return name;
    }
}

// Why the file system would refuse a session's names (the system's words
// for a name too long, as a move of a region file is refused); empty when
// it holds them all.
std::string NamesRefused(std::initializer_list<std::string_view> names)
{
    for (const std::string_view name : names)
        if (platform::NameTooLong(name))
            return platform::NameTooLongReason();
    return {};
}

} // namespace

std::string SessionProjectName(const std::string& projectFileName)
{
    return WithoutExtension(projectFileName);
}

SessionPlan PlanSessions(const XmlDoc& doc, const std::string& projectFileName, const std::string& folder,
                         platform::ConfinedFolder& disk, const std::vector<SkippedTrack>& skip)
{
    SessionPlan out;
    out.folder = folder;
    // Given the disk, the plan's statuses tell where each file stands now; AlreadyInPlace is the
    // one that matters for a session.
    const Plan plan = PlanConversion(doc, folder, &disk);
    out.outcome = plan.outcome;
    out.error = plan.error;
    // Without a ready plan only the folder, the outcome and the error are filled in.
    if (plan.outcome != PlanOutcome::Ready)
        return out;

    // Each file to leave out, with the track of `skip` it belongs to.
    std::map<std::string, std::size_t> skipped;
    for (std::size_t i = 0; i < skip.size(); ++i)
        for (const std::string& file : skip[i].files)
            skipped.emplace(file, i);
    std::vector<std::vector<std::string>> leftOut(skip.size());

    // The plan's groups are the track list's children, in order.
    std::map<std::string, std::vector<Found>, decltype(&FolderBefore)> byFolder(&FolderBefore);
    XmlNode child = FindTrackList(doc).FirstChild();
    std::size_t order = 0;
    for (const PlanGroup& group : plan.groups) {
        const XmlNode node = child;
        // Advances before the test for a track, so that child and group stay in step across
        // children that are no tracks; otherwise later tracks would get another track's channel
        // name.
        child = child.NextSibling();
        ++order;
        if (!group.isTrack)
            continue;
        const std::int32_t number = TrackNumber(group.trackName);
        const std::string channel(node.FindAttribute("FriendlyName").value_or(""));
        for (std::size_t i = group.begin; i < group.end; ++i) {
            const Action& action = plan.actions[i];
            if (action.kind != ActionKind::Move)
                continue;
            switch (action.status) {
            case ActionStatus::AlreadyInPlace: {
                // Counts files to be left out too: `converted` tells what stands at its converted
                // name, not what a session takes.
                ++out.converted;
                if (const auto it = skipped.find(action.to); it != skipped.end()) {
                    leftOut[it->second].push_back(action.to);
                    break;
                }
                Found found;
                found.number = number;
                found.order = order;
                found.trackName = channel;
                found.rel = action.to;
                // Cuts the folder part off the front: "001/x.wav" gives "x.wav".
                found.fileName = action.to.substr(FolderOf(action.to).size());
                byFolder[FolderOf(action.to)].push_back(std::move(found));
                break;
            }
            case ActionStatus::MissingSource: ++out.missing; break;
            default: out.notConverted.push_back(action.from); break;
            }
        }
        if (group.unsafeTrack)
            // None of its files can be reached: all still where they were.
            for (XmlNode region = node.FirstChild(); region; region = region.NextSibling())
                if (region.Kind() == NodeKind::Element)
                    if (const auto name = region.FindAttribute("Name"); name && IsRegionName(*name))
                        out.notConverted.push_back(group.trackFolder + std::string(*name));
    }

    // Keeps the order of `skip` and drops tracks none of whose files were met as converted.
    for (std::size_t i = 0; i < skip.size(); ++i)
        if (!leftOut[i].empty())
            out.skipped.push_back({skip[i].number, skip[i].channel, std::move(leftOut[i])});

    const std::string projectName = SessionProjectName(projectFileName);
    for (auto& [regionFolder, files] : byFolder) {
        // Numbers compare as numbers, so track 2 comes before track 10. The stable sort leaves
        // files of equal number in plan order.
        std::stable_sort(files.begin(), files.end(),
                         [](const Found& a, const Found& b) { return a.number < b.number; });
        PlannedSession planned;
        UnfinishedTake unfinished{regionFolder, {}};
        planned.regionFolder = regionFolder;
        planned.model.projectName = projectName;
        // Takes off the closing separator: "001/" gives "001". An empty folder name stays empty,
        // as its size less one would wrap around.
        planned.model.region = regionFolder.substr(0, regionFolder.empty() ? 0 : regionFolder.size() - 1);
        for (const Found& found : files) {
            platform::Entry entry;
            std::string reason;
            if (disk.Examine(found.rel, entry, &reason) != platform::Examined::Ok) {
                out.notAudio.push_back({found.rel, reason, 0});
                continue;
            }
            audio::FolderSource source(disk, found.rel, entry.size);
            const auto facts = audio::ReadAudioFacts(source, found.fileName);
            // A rate or channel count of zero is treated like an unreadable header, since a
            // session track needs both.
            if (!facts || facts->header == audio::HeaderState::Unreadable || facts->sampleRate == 0 ||
                facts->channels == 0) {
                // The most specific cause wins: what the source noted while reading, then a header
                // that was recognised but is of no use, and last a file that is no audio at all.
                out.notAudio.push_back({found.rel,
                                        !source.reason.empty() ? source.reason
                                        : facts                ? kUnreadableHeaderReason
                                                               : kNotAudioReason,
                                        0});
                continue;
            }
            // The file still becomes a track below; this only notes it for the report.
            if (facts->header == audio::HeaderState::Unfinished)
                unfinished.files.push_back(found.rel);
            session::SessionTrack track;
            // A track without a usable channel name is called after its file, so that no session
            // track goes unnamed.
            track.name = Blank(found.trackName) ? WithoutExtension(found.fileName) : found.trackName;
            track.fileName = found.fileName;
            track.filePath = folder + found.rel;
            track.channels = facts->channels;
            track.sampleRate = facts->sampleRate;
            track.frames = facts->frames;
            planned.model.tracks.push_back(std::move(track));
        }
        // A folder whose files all dropped out gets no session; they are already listed in
        // `notAudio`.
        if (planned.model.tracks.empty())
            continue;
        // The rate most files have; a tie goes to the first in track order.
        std::map<std::uint32_t, std::size_t> counts;
        for (const auto& track : planned.model.tracks)
            ++counts[track.sampleRate];
        std::uint32_t rate = 0;
        std::size_t most = 0;
        // With rates 48000, 44100, 44100, 48000 both counts are 2; the first track sets 48000, and
        // 44100 does not exceed 2, so 48000 stays.
        for (const auto& track : planned.model.tracks)
            if (counts[track.sampleRate] > most) {
                most = counts[track.sampleRate];
                rate = track.sampleRate;
            }
        planned.model.sampleRate = rate;
        for (const auto& track : planned.model.tracks)
            if (track.sampleRate != rate)
                out.otherRate.push_back({regionFolder + track.fileName,
                                         std::to_string(track.sampleRate) + " Hz; the session runs at " +
                                             std::to_string(rate) + " Hz",
                                         track.sampleRate});
        // Each converted file ends in exactly one place: `converted` equals the files in
        // `skipped`, plus `notAudio`, plus `inSessions`. A new way to drop a file has to be listed
        // too, or the sum breaks.
        out.inSessions += planned.model.tracks.size();
        if (!unfinished.files.empty())
            out.unfinished.push_back(std::move(unfinished));
        // Asked only now, as the model needs its tracks and its sample rate first.
        planned.reaperUnloadable = session::ReaperUnloadableReason(planned.model);
        planned.ardourUnloadable = session::ArdourUnloadableReason(planned.model);
        const std::string base = session::SessionBaseName(planned.model);
        const std::string reaperName =
            FreeName(disk, regionFolder, [&](int n) { return session::ReaperFileName(base, n); });
        planned.reaperFile = regionFolder + reaperName;
        planned.reaperRefused = NamesRefused({reaperName});
        // Searched apart from the Reaper name, so the two may end up with different numbers when
        // only one of them is taken.
        const std::string ardourFolder =
            FreeName(disk, regionFolder, [&](int n) { return session::ArdourFolderName(base, n); });
        // Derived from the folder name just chosen, so it has to follow that search. Both names
        // are then checked, as either may be too long.
        const std::string ardourName = session::ArdourFileName(ardourFolder);
        planned.ardourFile = regionFolder + ardourFolder + platform::kSeparator + ardourName;
        planned.ardourRefused = NamesRefused({ardourFolder, ardourName});
        out.sessions.push_back(std::move(planned));
    }
    return out;
}

} // namespace tavrin
