#include "SessionRun.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "Files.h"
#include "ProjectRunLock.h"

#include <optional>

namespace tavrin {

namespace {

bool Asked(const SessionFormats& formats, SessionFormat format)
{
    return format == SessionFormat::Reaper ? formats.reaper : formats.ardour;
}

// Why the plan has the session of `format` not written, or empty.
const std::string& Unloadable(const PlannedSession& planned, SessionFormat format)
{
    return format == SessionFormat::Reaper ? planned.reaperUnloadable : planned.ardourUnloadable;
}

// The session of `format` of `planned`, written (a dry run: as it would
// be) unless its DAW would not load it: that one is not written and says
// why, logged as a session not written in a real run.
SessionResult WriteOrNot(const SessionPlan& plan, const PlannedSession& planned, SessionFormat format, bool dryRun,
                         platform::ConfinedFolder& folder, RunLog& log)
{
    SessionPlan one;
    one.folder = plan.folder;
    one.sessions = {planned};
    const SessionFormats only = {format == SessionFormat::Reaper, format == SessionFormat::Ardour};
    const std::string& why = Unloadable(planned, format);
    if (dryRun || !why.empty()) {
        SessionResult result = PredictedSessions(one, only).at(0);
        if (!why.empty())
            result.reason = why;
        if (!dryRun)
            log.SessionNotWritten(result.file, why);
        return result;
    }
    return WriteSessionFiles(one, only, folder, log).at(0);
}

// The plan's sessions of the formats asked for, in the plan's order,
// REAPER's before Ardour's for each region folder.
void WriteAll(const SessionPlan& plan, const SessionRequest& request, platform::ConfinedFolder& folder,
              RunLog& log, SessionReport& report)
{
    ClearSessionLeftovers(plan, request.dryRun, folder, log, report.leftovers);
    for (const PlannedSession& planned : plan.sessions)
        for (const SessionFormat format : {SessionFormat::Reaper, SessionFormat::Ardour})
            if (Asked(request.formats, format)) {
                report.sessions.push_back(WriteOrNot(plan, planned, format, request.dryRun, folder, log));
                const SessionResult& result = report.sessions.back();
                // A dry run counts the sessions it predicts cannot be
                // written as failed: it ends as the real run would.
                if (!Unloadable(planned, format).empty())
                    ++report.unloadable;
                else if (result.written)
                    ++report.written;
                else if (!request.dryRun || !result.reason.empty())
                    ++report.failed;
            }
}

void Finish(const SessionPlan& plan, SessionReport& report)
{
    report.regionFolders = plan.sessions.size();
    report.converted = plan.converted;
    report.inSessions = plan.inSessions;
    report.notConverted = plan.notConverted;
    report.missing = plan.missing;
    report.notAudio = plan.notAudio;
    report.otherRate = plan.otherRate;
    report.unfinished = plan.unfinished;
    report.silentTracks = plan.skipped;
    if (report.failed > 0)
        report.exitStatus = kError;
    else if (!plan.notConverted.empty() || plan.missing > 0 || !plan.notAudio.empty() || report.unloadable > 0)
        report.exitStatus = kNotAll;
    else
        report.exitStatus = kOk;
}

// How a plan stopped by its checks, or with nothing to write, ends a run.
bool Stopped(const SessionPlan& plan, SessionReport& report)
{
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: report.exitStatus = kNoTrackList; return true;
    case PlanOutcome::OldProject:
        report.exitStatus = kStopped;
        report.message = kOldProjectMessage;
        return true;
    case PlanOutcome::NumberError:
        report.exitStatus = kError;
        report.message = plan.error;
        return true;
    case PlanOutcome::Ready: break;
    }
    if (plan.sessions.empty()) {
        report.exitStatus = kError;
        report.message = plan.converted == 0     ? kNotConvertedMessage
                         : !plan.skipped.empty() ? kAllSilentMessage
                                                 : kNoAudioMessage;
        report.silentTracks = plan.skipped;
        report.notConverted = plan.notConverted;
        report.missing = plan.missing;
        report.notAudio = plan.notAudio;
        report.converted = plan.converted;
        return true;
    }
    return false;
}

} // namespace

void WriteSessions(const XmlDoc& doc, const std::string& projectFile, const SessionRequest& request, LogLines& log,
                   SessionReport& report)
{
    report = SessionReport();
    report.dryRun = request.dryRun;
    report.projectFolder = platform::RealFolderOf(projectFile);
    const std::string realFile = platform::RealPath(projectFile);
    const std::string fileName = realFile.substr(platform::FolderPart(realFile).size());

    std::optional<ProjectRunLock> lock;
    if (request.dryRun)
        ProjectRunLock::ThrowIfBusy(realFile);
    else
        lock.emplace(realFile);
    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(report.projectFolder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {report.projectFolder, reason}));
    // The silent tracks, for the plan to leave out.
    std::vector<SkippedTrack> silent;
    if (request.skipSilent) {
        report.skipSilent = true;
        LevelsReport levels;
        ReadProjectLevels(doc, projectFile, request.levels, levels);
        report.levelsCacheProblem = levels.cacheProblem;
        if (levels.outcome == RunOutcome::Interrupted) {
            report.exitStatus = kInterrupted;
            report.message = kLevelsInterruptedMessage;
            return;
        }
        silent = SilentTracks(levels);
    }
    const SessionPlan plan = PlanSessions(doc, fileName, report.projectFolder, folder, silent);
    report.outcome = plan.outcome;

    RunLog runLog(log, report.log);
    if (log.Lines().empty())
        runLog.Begin(report.projectFolder);
    else
        runLog.Continue(report.projectFolder);
    if (plan.outcome == PlanOutcome::Ready && !request.dryRun)
        LogSessionNotes(plan, runLog);
    if (Stopped(plan, report))
        return;
    WriteAll(plan, request, folder, runLog, report);
    Finish(plan, report);
}

} // namespace tavrin
