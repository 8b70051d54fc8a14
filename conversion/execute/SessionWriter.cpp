#include "SessionWriter.h"

#include "ArdourSession.h"
#include "Error.h"
#include "Files.h"
#include "ReaperSession.h"
#include "SessionNames.h"

namespace tavrin {

namespace {

using platform::ConfinedFolder;

SessionResult Result(SessionFormat format, const PlannedSession& planned, const std::string& file)
{
    SessionResult result;
    result.format = format;
    result.regionFolder = planned.regionFolder;
    result.file = file;
    result.tracks = planned.model.tracks.size();
    result.sampleRate = planned.model.sampleRate;
    return result;
}

// The region folder, open, when it is a folder (never through a link).
bool OpenRegionFolder(ConfinedFolder& folder, const std::string& regionFolder, ConfinedFolder& region,
                      std::string& reason)
{
    platform::Entry entry;
    if (folder.Examine(regionFolder, entry, &reason) != platform::Examined::Ok)
        return false;
    if (entry.type != platform::EntryType::Folder) {
        reason = entry.type == platform::EntryType::Link ? platform::kFolderIsLinkReason : "folder not found";
        return false;
    }
    return region.Open(folder.Path() + regionFolder, &reason);
}

void WriteReaper(const PlannedSession& planned, ConfinedFolder& folder, SessionResult& result)
{
    ConfinedFolder region;
    if (!OpenRegionFolder(folder, planned.regionFolder, region, result.reason))
        return;
    const std::string base = session::SessionBaseName(planned.model);
    try {
        const std::string name = region.WriteNewFile([&](int n) { return session::ReaperFileName(base, n); },
                                                     session::ReaperSessionText(planned.model));
        result.file = planned.regionFolder + name;
        result.written = true;
    } catch (const Error& e) {
        result.reason = e.what();
    }
}

void WriteArdour(const PlannedSession& planned, ConfinedFolder& folder, SessionResult& result)
{
    ConfinedFolder region;
    if (!OpenRegionFolder(folder, planned.regionFolder, region, result.reason))
        return;
    const std::string base = session::SessionBaseName(planned.model);
    // A folder this run makes: the first name nothing holds, as the plan
    // predicts it (a folder, a file, a link or anything else at a name
    // passes it over; a link is never followed).
    std::string name;
    for (int attempt = 1;; ++attempt) {
        name = session::ArdourFolderName(base, attempt);
        result.reason.clear();
        const platform::FolderMade made = region.MakeFolder(name, &result.reason);
        if (made == platform::FolderMade::Created)
            break;
        platform::Entry standing;
        const bool taken = made == platform::FolderMade::Existed ||
                           (region.Examine(name, standing) == platform::Examined::Ok &&
                            standing.type != platform::EntryType::Missing);
        if (!taken || attempt >= 1000) {
            if (result.reason.empty())
                result.reason = "folder not created";
            return;
        }
    }
    ConfinedFolder own;
    if (!own.Open(region.Path() + name, &result.reason))
        return;
    try {
        const std::string file = own.WriteNewFile([&](int n) {
            return n == 1 ? session::ArdourFileName(name) : session::ArdourFileName(name + " (" + std::to_string(n) + ")");
        }, session::ArdourSessionText(planned.model, name));
        result.file = planned.regionFolder + name + platform::kSeparator + file;
        result.written = true;
    } catch (const Error& e) {
        result.reason = e.what();
    }
}

} // namespace

std::string_view SessionFormatText(SessionFormat format)
{
    return format == SessionFormat::Reaper ? "reaper" : "ardour";
}

void LogSessionNotes(const SessionPlan& plan, RunLog& log)
{
    for (const std::string& file : plan.notConverted)
        log.NotConverted(file);
    for (const SessionFileNote& note : plan.notAudio)
        log.NotAudio(note.file, note.why);
    for (const SessionFileNote& note : plan.otherRate)
        log.OtherSampleRate(note.file, note.why);
}

std::vector<SessionResult> WriteSessionFiles(const SessionPlan& plan, const SessionFormats& formats,
                                             ConfinedFolder& folder, RunLog& log)
{
    std::vector<SessionResult> results;
    // Each format's session of a region folder, written and logged alike.
    const auto write = [&](SessionFormat format, const PlannedSession& planned, const std::string& file,
                           void (*writer)(const PlannedSession&, ConfinedFolder&, SessionResult&)) {
        SessionResult result = Result(format, planned, file);
        writer(planned, folder, result);
        if (result.written)
            log.SessionWritten(result.file);
        else
            log.SessionNotWritten(result.file, result.reason);
        results.push_back(std::move(result));
    };
    for (const PlannedSession& planned : plan.sessions) {
        if (formats.reaper)
            write(SessionFormat::Reaper, planned, planned.reaperFile, WriteReaper);
        if (formats.ardour)
            write(SessionFormat::Ardour, planned, planned.ardourFile, WriteArdour);
    }
    return results;
}

std::vector<SessionResult> PredictedSessions(const SessionPlan& plan, const SessionFormats& formats)
{
    std::vector<SessionResult> results;
    for (const PlannedSession& planned : plan.sessions) {
        if (formats.reaper)
            results.push_back(Result(SessionFormat::Reaper, planned, planned.reaperFile));
        if (formats.ardour)
            results.push_back(Result(SessionFormat::Ardour, planned, planned.ardourFile));
    }
    return results;
}

} // namespace tavrin
