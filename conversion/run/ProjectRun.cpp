#include "ProjectRun.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "Files.h"
#include "LogFile.h"
#include "OutOfMemory.h"
#include "ProjectRunLock.h"
#include "ProjectTracks.h"
#include "RestorePlanner.h"

#include <algorithm>
#include <new>
#include <utility>

namespace tavrin {

namespace {

// What is set aside during a conversion or a restore for saving its log
// after an allocation failed.
constexpr std::size_t kLogReserve = 64u << 20;

// The stage a run is in, for the message when memory runs out.
std::string Doing(const RunRequest& request)
{
    const char* what = request.operation == Operation::Convert   ? "the conversion"
                       : request.operation == Operation::Restore ? "the restore"
                                                                 : "the export";
    if (request.dryRun)
        return std::string("planning ") + what;
    return request.operation == Operation::Convert   ? "converting"
           : request.operation == Operation::Restore ? "restoring"
                                                     : "exporting";
}

// The whole plan, its statuses predicted from what the folder holds now,
// with the region files' audio facts when asked.
Plan PredictedPlan(Operation operation, const XmlDoc& doc, const std::string& folder, bool audioFacts)
{
    platform::ConfinedFolder disk;
    if (std::string reason; !disk.Open(folder, &reason))
        throw Error(FormatText(platform::kUnableToOpenFolderFormat, {folder, reason}));
    Plan plan =
        operation == Operation::Restore ? PlanRestore(doc, folder, &disk) : PlanConversion(doc, folder, &disk);
    if (audioFacts && plan.outcome == PlanOutcome::Ready)
        AddAudioFacts(plan, disk, plan.cleanupBegin);
    return plan;
}

// The region files' actions of a plan: an export's last action is the
// project file's copy.
std::size_t RegionFileActions(const Plan& plan)
{
    return plan.operation == Operation::Export ? std::min(plan.cleanupBegin, plan.actions.size())
                                               : plan.actions.size();
}

// How a plan stopped by its checks ends a run.
void Stopped(const Plan& plan, RunReport& report)
{
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList:
        report.outcome = ConvertOutcome::NoTrackList;
        report.exitStatus = kNoTrackList;
        break;
    case PlanOutcome::OldProject:
        report.outcome = ConvertOutcome::Stopped;
        report.exitStatus = kStopped;
        report.message = kOldProjectMessage;
        break;
    case PlanOutcome::NumberError:
        report.outcome = ConvertOutcome::Stopped;
        report.exitStatus = kError;
        report.message = plan.error;
        break;
    case PlanOutcome::Ready: break;
    }
}

// A dry run: the plan, and the status the real run would end with.
void DryRun(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, RunReport& report)
{
    // Another run holding the project stops the real run: the dry run says so.
    ProjectRunLock::ThrowIfBusy(realFile);
    bool projectFileExported = true;
    if (request.operation == Operation::Export) {
        LogLines unused;
        ExportOptions options;
        options.dryRun = true;
        options.audioFacts = request.audioFacts;
        options.repairHeaders = request.repairHeaders;
        ExportResult result = ExportProject(doc, realFile, request.destination, unused, options);
        report.plan = std::move(result.plan);
        report.destination = result.destination;
        projectFileExported = result.projectFileExported;
        report.notDone = result.notExported;
    } else {
        report.plan = PredictedPlan(request.operation, doc, report.projectFolder, request.audioFacts);
    }
    const Plan& plan = report.plan;
    report.outcome = ConvertOutcome::Completed;
    Stopped(plan, report);
    if (plan.outcome != PlanOutcome::Ready)
        return;
    report.moves = Summarise(plan.actions, RegionFileActions(plan));
    report.sessionsPossible = request.operation == Operation::Convert && report.moves.inPlace > 0;
    report.repaired = report.moves.repaired;
    report.notRepaired = report.moves.notRepaired;
    report.projectFileExported = projectFileExported;
    std::size_t unsafeTracks = 0;
    for (const auto& group : plan.groups)
        unsafeTracks += group.unsafeTrack;
    if (request.operation != Operation::Export)
        report.notDone = report.moves.moves - report.moves.ready - report.moves.inPlace - report.moves.missing +
                         unsafeTracks;
    // The real run ends whole only with every region file moving or in
    // place (an export: with the project file in it too).
    // A claim journal not ours is left, reported, and ends the run kNotAll.
    const bool whole = report.moves.ready + report.moves.inPlace == report.moves.moves && unsafeTracks == 0 &&
                       plan.journalLeft.empty();
    report.exitStatus = whole && projectFileExported ? kOk : kNotAll;
}

void Export(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, LogLines& log,
            RunReport& report)
{
    const ProjectRunLock lock(realFile);
    report.started = true;
    ExportOptions options;
    options.verify = request.verify;
    options.audioFacts = request.audioFacts;
    options.repairHeaders = request.repairHeaders;
    options.stopRequested = request.stopRequested;
    options.showMessage = request.showMessage;
    if (request.progress)
        options.progress = [&request](const ExportProgress& p) {
            request.progress({p.files, p.filesTotal, p.bytes, p.bytesTotal});
        };
    ExportResult result = ExportProject(doc, realFile, request.destination, log, options);
    report.plan = std::move(result.plan);
    report.destination = result.destination;
    report.outcome = result.outcome;
    report.log = result.counts;
    Stopped(report.plan, report);
    if (result.outcome != ConvertOutcome::Completed)
        return;
    report.logFile = result.logFile;
    report.moves = Summarise(report.plan.actions, RegionFileActions(report.plan));
    report.copies = result.copied;
    report.copiesBefore = result.alreadyExported;
    report.recopied = result.recopied;
    report.repaired = result.repaired;
    report.notRepaired = result.notRepaired;
    report.verifyFailed = result.verifyFailed;
    report.notDone = result.notExported;
    report.projectFileExported = result.projectFileExported;
    if (result.projectFileExported)
        report.exportedProjectFile = report.destination + realFile.substr(platform::FolderPart(realFile).size());
    report.interrupted = result.interrupted;
    report.progress = {result.done.files, result.done.filesTotal, result.done.bytes, result.done.bytesTotal};
    if (result.interrupted)
        report.exitStatus = kInterrupted;
    else if (result.verifyFailed > 0)
        report.exitStatus = kError;
    else if (result.notExported > 0 || !result.projectFileExported || !report.plan.journalLeft.empty())
        // 0 only when every region file and the project file are in the
        // export, and no claim journal not ours was left there.
        report.exitStatus = kNotAll;
    else
        report.exitStatus = kOk;
}

void ConvertOrRestore(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, LogLines& log,
                      RunReport& report)
{
    const std::string& folder = report.projectFolder;
    const ProjectRunLock lock(realFile);
    report.started = true;
    const std::size_t files = CountRegionFiles(doc);
    const LogKind logKind = request.operation == Operation::Convert ? LogKind::Conversion : LogKind::Restore;
    std::size_t handled = 0;
    ExecuteOptions options;
    options.showMessage = request.showMessage;
    options.stopRequested = request.stopRequested;
    options.progress = [&request, files, &handled](std::size_t done) {
        handled = done;
        if (request.progress)
            request.progress({done, files, 0, 0});
    };

    ExecuteResult result;
    MemoryReserve reserve(kLogReserve);
    try {
        if (request.keepActions) {
            report.plan = PredictedPlan(request.operation, doc, folder, request.audioFacts);
            result = Execute(report.plan, log, options);
        } else {
            // Track by track: a huge project's plan is never held whole.
            const auto planner = request.operation == Operation::Restore ? RestoreGroups(doc, folder, nullptr)
                                                                         : ConversionGroups(doc, folder, nullptr);
            report.plan = planner->Header();
            result = Execute(*planner, log, options);
        }
    } catch (const std::bad_alloc&) {
        // Files may have moved: the log of what happened is saved whatever
        // else is lost, with the memory set aside for it.
        reserve.Release();
        report.plan = Plan();
        std::string saved;
        try {
            saved = SaveLogFile(folder, log.Lines(), logKind);
        } catch (const std::exception&) {
        }
        throw Error(OutOfMemoryMessage(Doing(request), handled, files, saved));
    }
    reserve.Release();
    report.outcome = result.outcome;
    report.log = result.counts;
    report.moves = result.moves;
    report.plan.journalLeft = result.journalLeft;
    switch (result.outcome) {
    case ConvertOutcome::NoTrackList:
        report.exitStatus = kNoTrackList;
        return;
    case ConvertOutcome::Stopped:
        report.exitStatus = kStopped;
        report.message = kOldProjectMessage;
        return;
    case ConvertOutcome::Completed: break;
    }
    report.notDone = result.counts.LeftBehind();
    report.interrupted = result.interrupted;
    report.progress = {result.tally.listed, files, 0, 0};

    // A restore that found nothing to bring back, and left nothing behind,
    // leaves no log: it changed nothing.
    if (request.operation == Operation::Convert || result.moved > 0 || report.notDone > 0)
        report.logFile = SaveLogFile(folder, log.Lines(), logKind);

    if (result.interrupted)
        report.exitStatus = kInterrupted;
    else if (report.notDone > 0 || !result.tally.AllConverted() || !result.journalLeft.empty())
        report.exitStatus = kNotAll;
    else
        report.exitStatus = kOk;
}

void Dispatch(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, LogLines& log,
              RunReport& report)
{
    if (request.dryRun)
        DryRun(doc, realFile, request, report);
    else if (request.operation == Operation::Export) {
        Export(doc, realFile, request, log, report);
        if (request.sessions.Any() && report.outcome == ConvertOutcome::Completed && !report.interrupted &&
            report.projectFileExported) {
            // The sessions of the copy, referring to the copies.
            SessionRequest sessions;
            sessions.formats = request.sessions;
            report.sessionsRun = true;
            WriteSessions(doc, report.exportedProjectFile, sessions, log, report.sessions);
            report.exitStatus = WorseStatus(report.exitStatus, report.sessions.exitStatus);
        }
    } else
        ConvertOrRestore(doc, realFile, request, log, report);
}

} // namespace

void RunProject(const XmlDoc& doc, const std::string& projectFile, const RunRequest& request, LogLines& log,
                RunReport& report)
{
    report = RunReport();
    report.operation = request.operation;
    report.dryRun = request.dryRun;
    report.exitStatus = kError; // until the run says otherwise
    // A header is repaired in a copy, never in the project folder.
    if (request.repairHeaders && request.operation != Operation::Export)
        throw Error(kRepairOnlyInExportMessage);
    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    report.projectFolder = platform::RealFolderOf(projectFile);
    const std::string realFile = platform::RealPath(projectFile);
    try {
        Dispatch(doc, realFile, request, log, report);
    } catch (const std::bad_alloc&) {
        throw Error(OutOfMemoryMessage(Doing(request)));
    }
}

} // namespace tavrin
