#include "SessionWriter.h"

#include "ArdourSession.h"
#include "Error.h"
#include "Files.h"
#include "Leftovers.h"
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

// True when the region folder stands as a folder (never a link): a quick
// word for what the write, reaching it step by step, would refuse anyway.
bool RegionFolderStands(ConfinedFolder& folder, const std::string& regionFolder, std::string& reason)
{
    platform::Entry entry;
    if (folder.Examine(regionFolder, entry, &reason) != platform::Examined::Ok)
        return false;
    if (entry.type != platform::EntryType::Folder) {
        reason = entry.type == platform::EntryType::Link ? platform::kFolderIsLinkReason : "folder not found";
        return false;
    }
    return true;
}

// Every session file and folder is written relative to the folder the run
// holds, reached step by step (never through a link, never into a region
// folder moved away during the run), never over anything.
void WriteReaper(const PlannedSession& planned, ConfinedFolder& folder, SessionResult& result)
{
    if (!planned.reaperRefused.empty()) {
        result.reason = planned.reaperRefused;
        return;
    }
    if (!RegionFolderStands(folder, planned.regionFolder, result.reason))
        return;
    const std::string base = session::SessionBaseName(planned.model);
    try {
        const std::string name =
            folder.WriteNewFile(planned.regionFolder, [&](int n) { return session::ReaperFileName(base, n); },
                                session::ReaperSessionText(planned.model));
        result.file = planned.regionFolder + name;
        result.written = true;
    } catch (const Error& e) {
        result.reason = e.what();
    }
}

// An Ardour session is made in a temporary folder of ours and moved into
// place whole, under the first of its numbered names that nothing holds, as
// the plan predicts it (anything at a name, a link included, passes it
// over). A failed write takes its temporary folder away again, so no empty
// or half-made session folder is ever left under a session's name; a killed
// run's temporary folder is a leftover the next run clears.
class ArdourFolderWrite {
public:
    ArdourFolderWrite(const PlannedSession& planned, ConfinedFolder& folder)
        : planned_(planned), folder_(folder), base_(session::SessionBaseName(planned.model))
    {
    }
    ArdourFolderWrite(const ArdourFolderWrite&) = delete;
    ArdourFolderWrite& operator=(const ArdourFolderWrite&) = delete;
    ~ArdourFolderWrite() { Discard(); }

    void Write(SessionResult& result)
    {
        std::string why;
        temp_ = folder_.MakeTemporaryFolder(planned_.regionFolder, &why);
        if (temp_.empty()) {
            result.reason = Refused(session::ArdourFolderName(base_), why);
            return;
        }
        for (int attempt = 1; attempt <= 1000; ++attempt) {
            const std::string name = session::ArdourFolderName(base_, attempt);
            platform::Entry standing;
            if (folder_.Examine(planned_.regionFolder + name, standing) == platform::Examined::Ok &&
                standing.type != platform::EntryType::Missing)
                continue;
            FillFor(name);
            switch (folder_.Move(temp_, planned_.regionFolder + name, &why)) {
            case platform::MoveResult::Moved:
                temp_.clear();
                result.file = planned_.regionFolder + name + platform::kSeparator + file_;
                result.written = true;
                return;
            case platform::MoveResult::TargetExists: continue;
            case platform::MoveResult::Failed: result.reason = Refused(name, why); return;
            }
        }
        result.reason = Refused(session::ArdourFolderName(base_), "no free name");
    }

private:
    // The session file in the temporary folder, made for the folder name
    // `name` (Ardour names the session by it). Throws tavrin::Error.
    void FillFor(const std::string& name)
    {
        if (!file_.empty()) {
            if (fileFor_ == name)
                return;
            const std::string made = temp_ + platform::kSeparator + file_;
            if (!folder_.RemoveFile(made))
                throw Error(FormatText("Unable to remove file \"%s\"", {folder_.Path() + made}));
            file_.clear();
        }
        try {
            file_ = folder_.WriteNewFile(temp_, [&](int n) {
                return session::ArdourFileName(n == 1 ? name : name + " (" + std::to_string(n) + ")");
            }, session::ArdourSessionText(planned_.model, name));
        } catch (const Error& e) {
            // Said of the folder the session was to get, not of our
            // temporary one.
            std::string text = e.what();
            const std::string temporary = folder_.Path() + temp_, final = folder_.Path() + planned_.regionFolder + name;
            if (const auto at = text.find(temporary); at != std::string::npos)
                text.replace(at, temporary.size(), final);
            throw Error(text);
        }
        fileFor_ = name;
    }

    std::string Refused(const std::string& name, const std::string& why) const
    {
        return FormatText("Unable to create folder \"%s\": %s", {folder_.Path() + planned_.regionFolder + name, why});
    }

    // The temporary folder and what it holds go again: nothing of a session
    // not written stays behind.
    void Discard()
    {
        if (temp_.empty())
            return;
        if (!file_.empty())
            folder_.RemoveFile(temp_ + platform::kSeparator + file_);
        folder_.RemoveEmptyFolder(temp_);
    }

    const PlannedSession& planned_;
    ConfinedFolder& folder_;
    const std::string base_;
    std::string temp_; // relative to the folder; empty once moved into place
    std::string file_; // the session file in it
    std::string fileFor_;
};

void WriteArdour(const PlannedSession& planned, ConfinedFolder& folder, SessionResult& result)
{
    if (!planned.ardourRefused.empty()) {
        result.reason = planned.ardourRefused;
        return;
    }
    if (!RegionFolderStands(folder, planned.regionFolder, result.reason))
        return;
    ArdourFolderWrite write(planned, folder);
    try {
        write.Write(result);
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

void ClearSessionLeftovers(const SessionPlan& plan, bool dryRun, ConfinedFolder& folder, RunLog& log,
                           std::vector<std::string>& leftovers)
{
    for (const PlannedSession& planned : plan.sessions) {
        if (dryRun) {
            PredictLeftovers(folder, planned.regionFolder, leftovers);
            continue;
        }
        const std::size_t from = leftovers.size();
        folder.RemoveLeftoverTemporaries(planned.regionFolder, &leftovers);
        for (std::size_t i = from; i < leftovers.size(); ++i)
            log.LeftoverRemoved(leftovers[i]);
    }
}

std::vector<SessionResult> PredictedSessions(const SessionPlan& plan, const SessionFormats& formats)
{
    std::vector<SessionResult> results;
    for (const PlannedSession& planned : plan.sessions) {
        if (formats.reaper) {
            results.push_back(Result(SessionFormat::Reaper, planned, planned.reaperFile));
            results.back().reason = planned.reaperRefused;
        }
        if (formats.ardour) {
            results.push_back(Result(SessionFormat::Ardour, planned, planned.ardourFile));
            results.back().reason = planned.ardourRefused;
        }
    }
    return results;
}

} // namespace tavrin
