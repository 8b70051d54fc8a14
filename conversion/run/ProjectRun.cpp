#include "ProjectRun.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "ExportDestination.h"
#include "ExportPlanner.h"
#include "Files.h"
#include "Leftovers.h"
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
    if (plan.outcome == PlanOutcome::Ready)
        PredictLeftovers(disk, "", plan.leftovers);
    if (audioFacts && plan.outcome == PlanOutcome::Ready)
        AddAudioFacts(plan, disk, plan.cleanupBegin);
    return plan;
}

// An export's region files (and whole tracks) not exported among the first
// `taken` actions of its plan: missing, refused, failed, unsafe, or copies
// that failed their check. A dry run's plan, taken whole, predicts them; a
// real run's tells what happened to those it came to.
std::size_t NotExported(const Plan& plan, std::size_t taken)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < std::min(taken, RegionFileEnd(plan)); ++i) {
        const ActionStatus status = plan.actions[i].status;
        count += status != ActionStatus::Ready && status != ActionStatus::Done &&
                 status != ActionStatus::AlreadyInPlace;
    }
    for (const PlanGroup& group : plan.groups)
        count += group.unsafeTrack && group.begin <= taken;
    return count;
}

// An interrupted export's region files (and whole tracks) after the first
// `taken` actions of its plan: those it never came to.
std::size_t NotReached(const Plan& plan, std::size_t taken)
{
    std::size_t count = RegionFileEnd(plan) > taken ? RegionFileEnd(plan) - taken : 0;
    for (const PlanGroup& group : plan.groups)
        count += group.unsafeTrack && group.begin > taken;
    return count;
}

// Whether a run saves its log: a conversion and an export whenever they
// carry their plan out; a restore only when it moves a file back or leaves
// one behind (one that found nothing to bring back changed nothing). The
// dry run asks it of what it predicts.
bool SavesLog(Operation operation, std::size_t moved, std::size_t leftBehind)
{
    return operation != Operation::Restore || moved > 0 || leftBehind > 0;
}

// Whether an export's project file copy is in the export (a dry run: would
// be) once the first `taken` actions of its plan were taken.
bool ProjectFileExported(const Plan& plan, std::size_t taken)
{
    const Action* copy = ProjectFileCopy(plan);
    return copy && taken == plan.actions.size() &&
           (copy->status == ActionStatus::Ready || copy->status == ActionStatus::Done ||
            copy->status == ActionStatus::AlreadyInPlace);
}

// How a plan stopped by its checks ends a run; false for a plan that is
// Ready.
bool Stopped(const Plan& plan, RunReport& report)
{
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: report.outcome = RunOutcome::NoTrackList; return true;
    case PlanOutcome::OldProject:
        report.outcome = RunOutcome::OldProject;
        report.message = kOldProjectMessage;
        return true;
    case PlanOutcome::NumberError:
        report.outcome = RunOutcome::NumberError;
        report.message = plan.error;
        return true;
    case PlanOutcome::Ready: break;
    }
    return false;
}

// How a run that went through its files ended.
RunOutcome Ended(bool interrupted, bool copiesDiffered, bool whole)
{
    return interrupted ? RunOutcome::Interrupted : copiesDiffered ? RunOutcome::CopiesDiffered
                                              : whole          ? RunOutcome::Whole
                                                               : RunOutcome::NotAll;
}

// A dry run: the plan, and the status the real run would end with.
void DryRun(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, RunReport& report)
{
    // Another run holding the project stops the real run: the dry run says so.
    ProjectRunLock::ThrowIfBusy(realFile);
    bool projectFileExported = true;
    if (request.operation == Operation::Export) {
        CopyPlanOptions options;
        options.audioFacts = request.audioFacts;
        options.repairHeaders = request.repairHeaders;
        report.plan = PlanExport(doc, realFile, request.destination, options);
        report.destination = report.plan.destination;
        projectFileExported = ProjectFileExported(report.plan, report.plan.actions.size());
        report.notDone = NotExported(report.plan, report.plan.actions.size());
    } else {
        report.plan = PredictedPlan(request.operation, doc, report.projectFolder, request.audioFacts);
    }
    const Plan& plan = report.plan;
    if (Stopped(plan, report))
        return;
    report.moves = Summarise(plan.actions, RegionFileEnd(plan));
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
    report.savesLog = SavesLog(request.operation, report.moves.ready, report.notDone);
    // The real run ends whole only with every region file moving or in
    // place (an export: with the project file in it too).
    // A claim journal not ours is left, reported, and ends the run kNotAll.
    const bool whole = report.moves.ready + report.moves.inPlace == report.moves.moves && unsafeTracks == 0 &&
                       plan.journalLeft.empty();
    report.outcome = Ended(false, false, whole && projectFileExported);
}

void Export(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, LogLines& lines,
            RunReport& report)
{
    const ProjectRunLock lock(realFile);
    report.started = true;
    const std::string folder = platform::FolderPart(realFile);
    Plan plan = ExportActions(doc, folder, realFile.substr(folder.size()));
    LogCounts counts;
    RunLog log(lines, counts);
    if (EndStoppedRun(plan, log, request.showMessage)) {
        report.plan = std::move(plan);
        report.log = counts;
        Stopped(report.plan, report);
        return;
    }
    ExportDestination destination(realFile, request.destination);
    plan.destination = destination.Where().folder;
    const ProjectIdentity project = IdentifyProject(destination.Source(), destination.Where().fileName);
    CopyPlanOptions planning;
    planning.repairHeaders = request.repairHeaders;
    planning.audioFacts = request.audioFacts;
    const CopyTotals totals =
        DecideCopies(plan, destination.Source(), destination.Out(), destination.Manifest(), project, planning);
    destination.Prepare(plan, totals.bytes);
    plan.journalLeft = destination.JournalLeft();
    plan.leftovers = destination.Leftovers();

    ExportOptions options;
    options.verify = request.verify;
    options.repairHeaders = request.repairHeaders;
    options.stopRequested = request.stopRequested;
    if (request.progress)
        options.progress = [&request](const ExportProgress& p) {
            request.progress({p.files, p.filesTotal, p.bytes, p.bytesTotal});
        };
    const ExportResult result = CopyExport(plan, destination, project, totals, log, options);
    const std::string logFile =
        destination.Out()->Path() + SaveLogFile(*destination.Out(), lines.Lines(), LogKind::Export);
    destination.Sync();

    report.plan = std::move(plan);
    report.destination = destination.Where().folder;
    report.log = counts;
    report.logFile = logFile;
    const Plan& done = report.plan;
    report.moves = Summarise(done.actions, RegionFileEnd(done));
    for (std::size_t i = 0; i < result.taken; ++i) {
        const Action& action = done.actions[i];
        report.copies += action.status == ActionStatus::Done;
        report.copiesBefore += action.status == ActionStatus::AlreadyInPlace;
        report.recopied += action.status == ActionStatus::Done && action.replacesCopy;
    }
    report.repaired = report.moves.repaired;
    report.notRepaired = report.moves.notRepaired;
    report.verifyFailed = counts.verifyFailed;
    report.notDone = NotExported(done, result.taken);
    report.projectFileExported = ProjectFileExported(done, result.taken);
    if (report.projectFileExported)
        report.exportedProjectFile = report.destination + realFile.substr(platform::FolderPart(realFile).size());
    report.interrupted = result.interrupted;
    report.notReached = NotReached(done, result.taken);
    report.savesLog = true;
    report.progress = {result.done.files, result.done.filesTotal, result.done.bytes, result.done.bytesTotal};
    // Whole only when every region file and the project file are in the
    // export, and no claim journal not ours was left there.
    report.outcome = Ended(result.interrupted, report.verifyFailed > 0,
                           report.notDone == 0 && report.projectFileExported && done.journalLeft.empty());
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
    report.log = result.counts;
    report.moves = result.moves;
    report.plan.journalLeft = result.journalLeft;
    report.plan.leftovers = result.leftovers;
    if (Stopped(report.plan, report))
        return;
    report.notDone = result.counts.LeftBehind();
    report.interrupted = result.interrupted;
    report.progress = {result.tally.listed, files, 0, 0};
    report.outcome = Ended(result.interrupted, false,
                           report.notDone == 0 && result.tally.AllConverted() && result.journalLeft.empty());

    report.savesLog = SavesLog(request.operation, result.moved, report.notDone);
    if (report.savesLog)
        report.logFile = SaveLogFile(folder, log.Lines(), logKind);
}

void Dispatch(const XmlDoc& doc, const std::string& realFile, const RunRequest& request, LogLines& log,
              RunReport& report)
{
    if (request.dryRun)
        DryRun(doc, realFile, request, report);
    else if (request.operation == Operation::Export) {
        Export(doc, realFile, request, log, report);
        if (request.sessions.Any() && WentThrough(report.outcome) && !report.interrupted &&
            report.projectFileExported) {
            // The sessions of the copy, referring to the copies.
            SessionRequest sessions;
            sessions.formats = request.sessions;
            report.sessionsRun = true;
            WriteSessions(doc, report.exportedProjectFile, sessions, log, report.sessions);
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
    // A run that throws keeps kError.
    report.exitStatus = ExitStatusOf(report.outcome);
    if (report.sessionsRun)
        report.exitStatus = WorseStatus(report.exitStatus, report.sessions.exitStatus);
}

} // namespace tavrin
