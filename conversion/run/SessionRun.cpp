#include "SessionRun.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "Files.h"
#include "ProjectRunLock.h"

#include <optional>

namespace tavrin {

namespace {

void Finish(const SessionPlan& plan, SessionReport& report)
{
    report.regionFolders = plan.sessions.size();
    report.converted = plan.converted;
    report.inSessions = plan.inSessions;
    report.notConverted = plan.notConverted;
    report.missing = plan.missing;
    report.notAudio = plan.notAudio;
    report.otherRate = plan.otherRate;
    // A dry run counts the sessions it predicts cannot be written as failed:
    // it ends as the real run would.
    for (const SessionResult& result : report.sessions)
        if (result.written)
            ++report.written;
        else if (!report.dryRun || !result.reason.empty())
            ++report.failed;
    if (report.failed > 0)
        report.exitStatus = kError;
    else if (!plan.notConverted.empty() || plan.missing > 0 || !plan.notAudio.empty())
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
        report.message = plan.converted == 0 ? kNotConvertedMessage : kNoAudioMessage;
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
        throw Error(FormatText("Unable to open folder \"%s\": %s", {report.projectFolder, reason}));
    const SessionPlan plan = PlanSessions(doc, fileName, report.projectFolder, folder);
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
    report.sessions = request.dryRun ? PredictedSessions(plan, request.formats)
                                     : WriteSessionFiles(plan, request.formats, folder, runLog);
    Finish(plan, report);
}

} // namespace tavrin
