/*
 * Reads the levels of a project's takes into a report and answers questions about it.
 * ReadProjectLevels lists the takes, then goes over them twice: once to fill the report and add up
 * the progress totals, once to read each take through the cache. Flags, outcome and exit status
 * are worked out last, from what the takes came to. The TakeReport methods, TakeFlags and
 * SilentTracks work on the filled report and read no file.
 */
#include "LevelsRun.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "Files.h"
#include "RunOutcome.h"
#include "TakeLevelsRead.h"

#include <algorithm>

namespace tavrin {

std::string_view TakeStateText(TakeState state)
{
    switch (state) {
    case TakeState::Read: return "read";
    case TakeState::Cached: return "cached";
    case TakeState::Missing: return "missing";
    case TakeState::NotRead: return "not read";
    case TakeState::NotReached: return "not reached";
    }
    return "not reached";
}

// Takes the maximum over the channels, not a mean: peaks of 0.2 and 0.9 give 0.9. The 0 for a take
// without levels looks the same as true silence, so check HasLevels to tell them apart.
double TakeReport::Peak() const
{
    double peak = 0;
    if (HasLevels())
        for (const audio::ChannelLevels& channel : levels.channels)
            peak = std::max(peak, channel.peak);
    return peak;
}

double TakeReport::Rms() const
{
    double rms = 0;
    if (HasLevels())
        for (const audio::ChannelLevels& channel : levels.channels)
            rms = std::max(rms, channel.rms);
    return rms;
}

bool TakeReport::Clipped() const
{
    if (HasLevels())
        for (const audio::ChannelLevels& channel : levels.channels)
            if (channel.clippedSamples > 0)
                return true;
    return false;
}

// Relies on the header facts, not on the levels, so a take that was not read can still be flagged.
bool TakeReport::CutShort() const
{
    return file.audio && file.audio->facts.header == audio::HeaderState::Unfinished;
}

double TakeReport::Seconds() const
{
    // The levels' own frame count comes first: 96000 frames at 48000 give 2 seconds. The rate
    // check avoids a division by zero; without usable levels the header facts answer, and without
    // those the length is 0.
    if (HasLevels() && levels.sampleRate > 0)
        return static_cast<double>(levels.frames) / levels.sampleRate;
    return file.audio ? file.audio->facts.Seconds() : 0.0;
}

std::vector<TakeFlag> TakeFlags(const TakeReport& take)
{
    std::vector<TakeFlag> flags;
    if (take.Silent())
        flags.push_back(TakeFlag::Silent);
    if (take.Clipped())
        flags.push_back(TakeFlag::Clipped);
    if (take.CutShort())
        flags.push_back(TakeFlag::CutShort);
    if (take.OtherRate())
        flags.push_back(TakeFlag::OtherRate);
    if (take.OtherLength())
        flags.push_back(TakeFlag::OtherLength);
    return flags;
}

std::string_view TakeFlagWord(TakeFlag flag)
{
    switch (flag) {
    case TakeFlag::Silent: return "silent";
    case TakeFlag::Clipped: return "clipped";
    case TakeFlag::CutShort: return "cut short";
    case TakeFlag::OtherRate: return "other rate";
    case TakeFlag::OtherLength: return "other length";
    }
    return "";
}

std::vector<std::string_view> TakeFlagWords(const TakeReport& take)
{
    std::vector<std::string_view> words;
    for (const TakeFlag flag : TakeFlags(take))
        words.push_back(TakeFlagWord(flag));
    return words;
}

namespace {

// How a plan stopped by its checks ends the run; false when it did not.
bool Stopped(const ProjectTakes& takes, LevelsReport& report)
{
    // Ready is the one case that leaves the report untouched. The others break out of the switch
    // so that the exit status is set from the outcome just chosen.
    switch (takes.outcome) {
    case PlanOutcome::NoTrackList: report.outcome = RunOutcome::NoTrackList; break;
    case PlanOutcome::OldProject:
        report.outcome = RunOutcome::OldProject;
        report.message = kOldProjectMessage;
        break;
    case PlanOutcome::NumberError:
        report.outcome = RunOutcome::NumberError;
        report.message = takes.error;
        break;
    case PlanOutcome::Ready: return false;
    }
    report.exitStatus = ExitStatusOf(report.outcome);
    return true;
}

} // namespace

void ReadProjectLevels(const XmlDoc& doc, const std::string& projectFile, const LevelsRequest& request,
                       LevelsReport& report)
{
    // Clears whatever an earlier run left in the caller's report, since the counters below are
    // only added to.
    report = LevelsReport();
    report.projectFolder = platform::RealFolderOf(projectFile);
    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(report.projectFolder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {report.projectFolder, reason}));
    ProjectTakes takes = ListTakes(doc, report.projectFolder, folder);
    if (Stopped(takes, report))
        return;

    LevelsCache cache;
    // A cache that fails to open does not end the run: the reason goes to cacheProblem and the
    // takes are still read.
    if (request.useCache) {
        const std::string cacheFolder =
            request.cacheFolder.empty() ? DefaultLevelsCacheFolder() : request.cacheFolder;
        cache.Open(cacheFolder, request.cacheLimit, &report.cacheProblem);
    }

    LevelsProgress progress;
    // This pass must finish before any audio is read, so that the first progress call already
    // carries the full totals. It moves the files and channel names out of takes, which is not
    // used afterwards.
    for (TrackTakes& track : takes.tracks) {
        TrackLevels levels{track.number, std::move(track.channel), {}};
        for (TakeFile& file : track.takes) {
            TakeReport take;
            take.file = std::move(file);
            if (take.file.rel.empty()) {
                take.state = TakeState::Missing;
                take.why = take.file.why;
            } else {
                ++progress.takesTotal;
                platform::Entry entry;
                // A file that cannot be examined still counts in takesTotal but adds no bytes; the
                // reading pass decides what becomes of it.
                if (folder.Examine(take.file.rel, entry) == platform::Examined::Ok)
                    progress.bytesTotal += entry.size;
            }
            levels.takes.push_back(std::move(take));
        }
        report.tracks.push_back(std::move(levels));
    }

    const auto stop = [&request] { return request.stopRequested && request.stopRequested(); };
    bool stopped = false;
    for (TrackLevels& track : report.tracks)
        for (TakeReport& take : track.takes) {
            ++report.takes;
            // Tested before the stop, so missing takes are counted as missing even after an
            // interruption, and every take ends in exactly one of the five counters.
            if (take.state == TakeState::Missing) {
                ++report.missing;
                continue;
            }
            // Once stopped is set the callback is not asked again. The remaining takes keep their
            // initial state, NotReached, and are only counted.
            if (stopped || (stopped = stop())) {
                ++report.notReached;
                continue;
            }
            // The bytes of the takes already finished. Progress within a take is added to this
            // base, not to the running value, so repeated calls do not count the same bytes twice:
            // with 500 before, calls at 100 and 200 show 600 and 700.
            const std::uint64_t before = progress.bytes;
            audio::LevelsOptions options;
            options.progress = [&](std::uint64_t done, std::uint64_t) {
                progress.bytes = before + done;
                if (request.progress)
                    request.progress(progress);
                return stop();
            };
            TakeLevelsRead read = ReadTakeLevels(folder, take.file.rel, cache, options);
            switch (read.status) {
            case audio::LevelsStatus::Read:
                take.state = read.fromCache ? TakeState::Cached : TakeState::Read;
                take.levels = std::move(read.levels);
                ++(read.fromCache ? report.cached : report.read);
                break;
            case audio::LevelsStatus::Stopped:
                // The continue goes on to the next take, skipping the progress update below, so a
                // take broken off midway is not counted as done.
                stopped = true;
                ++report.notReached;
                continue;
            case audio::LevelsStatus::NotRead:
                take.state = TakeState::NotRead;
                take.why = std::move(read.why);
                ++report.notRead;
                break;
            }
            ++progress.takes;
            // Settles the total on what the read reports for the take, whatever the last call
            // within it had shown.
            progress.bytes = before + read.bytes;
            if (request.progress)
                request.progress(progress);
        }
    // Counts takes, not flags: one both silent and cut short adds 1. It covers unread takes too,
    // as some flags come from the header facts.
    for (const TrackLevels& track : report.tracks)
        for (const TakeReport& take : track.takes)
            report.flagged += !TakeFlagWords(take).empty();
    cache.Trim();

    // An interruption outranks missing or unreadable takes: with 2 missing the run ends NotAll,
    // but Interrupted if it was also stopped. A stop is noticed only before or during a take, so
    // one asked for after the last read changes nothing.
    report.outcome = stopped                                           ? RunOutcome::Interrupted
                     : report.missing > 0 || report.notRead > 0 ? RunOutcome::NotAll
                                                                       : RunOutcome::Whole;
    report.exitStatus = ExitStatusOf(report.outcome);
}

std::vector<SkippedTrack> SilentTracks(const LevelsReport& report)
{
    std::vector<SkippedTrack> silent;
    for (const TrackLevels& track : report.tracks) {
        // The check for takes is needed because all_of is true for an empty list, which would make
        // a track with no takes silent.
        const bool all = !track.takes.empty() &&
                         std::all_of(track.takes.begin(), track.takes.end(),
                                     [](const TakeReport& take) { return take.Silent() && !take.file.rel.empty(); });
        if (!all)
            continue;
        SkippedTrack skipped{track.number, track.channel, {}};
        for (const TakeReport& take : track.takes)
            skipped.files.push_back(take.file.rel);
        silent.push_back(std::move(skipped));
    }
    // As the sessions order their tracks: by number, ties in the project's order.
    std::stable_sort(silent.begin(), silent.end(),
                     [](const SkippedTrack& a, const SkippedTrack& b) { return a.number < b.number; });
    return silent;
}

bool ClearLevelsCache(const std::string& folder, std::size_t& removed, std::string* reason)
{
    // An empty name resolves to the same default folder that ReadProjectLevels uses, so this
    // clears the cache a default run fills.
    return LevelsCache::Clear(folder.empty() ? DefaultLevelsCacheFolder() : folder, removed, reason);
}

} // namespace tavrin
