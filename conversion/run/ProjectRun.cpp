#include "ProjectRun.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "ExportDestination.h"
#include "ExportPlanner.h"
#include "Files.h"
#include "GigSheet.h"
#include "Leftovers.h"
#include "LogFile.h"
#include "OutOfMemory.h"
#include "ProjectRunLock.h"
#include "ProjectTracks.h"
#include "RestorePlanner.h"

#include <algorithm>
#include <new>
#include <optional>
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

// One destination of a real export, from its set-up to its report.
struct Destination {
    Destination(LogLines& lines, LogCounts& counts) : log(lines, counts) {}

    std::unique_ptr<ExportDestination> place;
    Plan plan;
    RunLog log;
};

// Sets up the destination `folder` of a real export: its folders taken, its
// copies decided, its space checked. Throws as ExportDestination does.
void SetUp(Destination& d, const std::string& realFile, const std::string& folder, const Plan& actions,
           const CopyPlanOptions& planning, ExportTarget& target)
{
    d.place = std::make_unique<ExportDestination>(realFile, folder);
    d.plan = actions;
    d.plan.destination = d.place->Where().folder;
    const ProjectIdentity project = IdentifyProject(d.place->Source(), d.place->Where().fileName);
    target.totals = DecideCopies(d.plan, d.place->Source(), d.place->Out(), d.place->Manifest(), project, planning);
    d.place->Prepare(d.plan, target.totals.bytes);
    d.plan.journalLeft = d.place->JournalLeft();
    d.plan.leftovers = d.place->Leftovers();
    target.plan = &d.plan;
    target.destination = d.place.get();
    target.log = &d.log;
}

// What one destination of a real export came to, once the copies are made:
// its log saved and everything flushed to its drive.
void Report(Destination& d, const ExportTarget& target, const std::string& realFile, LogLines& lines,
            RunReport& report)
{
    const ExportResult& result = target.result;
    report.destination = d.place->Where().folder;
    report.lost = result.lost;
    try {
        report.logFile =
            d.place->Out()->Path() + SaveLogFile(*d.place->Out(), lines.Lines(), LogKind::Export);
        d.place->Sync();
    } catch (const Error& error) {
        // A drive pulled takes the log with it: the export is not whole there.
        report.error = error.what();
    }
    report.plan = std::move(d.plan);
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
    report.verifyFailed = report.log.verifyFailed;
    report.notDone = NotExported(done, result.taken);
    report.projectFileExported = ProjectFileExported(done, result.taken);
    if (report.projectFileExported)
        report.exportedProjectFile = report.destination + realFile.substr(platform::FolderPart(realFile).size());
    report.interrupted = result.interrupted;
    report.notReached = NotReached(done, result.taken);
    report.savesLog = true;
    report.handled = result.handled;
    report.checksums = result.checksums;
    report.progress = {result.done.files, result.done.filesTotal, result.done.bytes, result.done.bytesTotal, result.done.destinations};
    // Whole only when every region file and the project file are in the
    // export, and no claim journal not ours was left there; a destination
    // lost or whose log could not be saved failed.
    report.outcome = !report.lost.empty() || !report.error.empty()
                         ? RunOutcome::Failed
                         : Ended(result.interrupted, report.verifyFailed > 0,
                                 report.notDone == 0 && report.projectFileExported && done.journalLeft.empty());
}

// A real export to every destination of `folders`.
void Export(const XmlDoc& doc, const std::string& realFile, const RunRequest& request,
            const std::vector<std::string>& folders, const std::vector<LogLines*>& lines, ExportReport& export_)
{
    const ProjectRunLock lock(realFile);
    const std::string folder = platform::FolderPart(realFile);
    const Plan actions = ExportActions(doc, folder, realFile.substr(folder.size()));
    std::vector<RunReport>& reports = export_.destinations;
    for (RunReport& report : reports)
        report.started = true;
    // A project the export stops at is told in every destination's log.
    bool stopped = false;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        LogCounts counts;
        RunLog log(*lines[i], counts);
        stopped = EndStoppedRun(actions, log, i == 0 ? request.showMessage : MessageCallback()) || stopped;
        if (stopped) {
            reports[i].plan = actions;
            reports[i].log = counts;
            Stopped(reports[i].plan, reports[i]);
        }
    }
    if (stopped)
        return;
    CopyPlanOptions planning;
    planning.repairHeaders = request.repairHeaders;
    planning.audioFacts = request.audioFacts;
    std::vector<std::unique_ptr<Destination>> places;
    std::vector<ExportTarget> targets;
    std::vector<std::size_t> index; // of each target's destination
    for (std::size_t i = 0; i < folders.size(); ++i) {
        auto d = std::make_unique<Destination>(*lines[i], reports[i].log);
        ExportTarget target;
        try {
            SetUp(*d, realFile, folders[i], actions, planning, target);
        } catch (const Error& error) {
            if (folders.size() == 1)
                throw;
            reports[i].error = error.what();
            continue;
        }
        places.push_back(std::move(d));
        targets.push_back(std::move(target));
        index.push_back(i);
    }
    if (targets.empty())
        return;
    ExportOptions options;
    options.verify = request.verify;
    options.repairHeaders = request.repairHeaders;
    options.stopRequested = request.stopRequested;
    if (request.progress)
        // One entry per destination given, in its order: one that could not
        // be used is lost from the start.
        options.progress = [&request, &index, given = folders.size()](const ExportProgress& p) {
            std::vector<DestinationProgress> each(given, DestinationProgress {0, true});
            for (std::size_t t = 0; t < p.destinations.size() && t < index.size(); ++t)
                each[index[t]] = p.destinations[t];
            request.progress({p.files, p.filesTotal, p.bytes, p.bytesTotal, std::move(each)});
        };
    const ProjectIdentity project = IdentifyProject(targets.front().destination->Source(),
                                                    targets.front().destination->Where().fileName);
    CopyExportToAll(targets, project, options);
    for (std::size_t t = 0; t < targets.size(); ++t)
        Report(*places[t], targets[t], realFile, *lines[index[t]], reports[index[t]]);
}

// Whether two names are one on a file system that ignores letter case
// (ASCII), as a card's does.
bool SameNameAnyCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// The gig sheet of an export's destination `one` (named by a dry run),
// the page made once by `page` for them all.
template <typename Page>
void GigSheetInto(RunReport& one, const std::string& realFile, bool dryRun, const Page& page)
{
    one.gigSheetAsked = true;
    if (one.destination.empty())
        return; // never set up: its error says why
    one.gigSheetFile = one.destination + std::string(kGigSheetName);
    if (dryRun)
        return;
    const std::string fileName = realFile.substr(platform::FolderPart(realFile).size());
    if (!WentThrough(one.outcome) || one.interrupted || !one.lost.empty() || !one.error.empty())
        one.gigSheetReason = kGigSheetNoExportReason;
    else if (SameNameAnyCase(fileName, kGigSheetName))
        one.gigSheetReason = kGigSheetNameTakenReason;
    if (!one.gigSheetReason.empty()) {
        one.exitStatus = WorseStatus(one.exitStatus, kError);
        return;
    }
    const std::string* text = page();
    if (!text) {
        one.gigSheetReason = kGigSheetInterruptedReason;
        one.exitStatus = WorseStatus(one.exitStatus, kInterrupted);
        return;
    }
    platform::ConfinedFolder out;
    one.gigSheetWritten = out.Open(one.destination, &one.gigSheetReason) &&
                          out.RewriteFile(kGigSheetName, *text, &one.gigSheetReason);
    if (one.gigSheetWritten)
        one.gigSheetReason.clear();
    else
        one.exitStatus = WorseStatus(one.exitStatus, kError);
}

// An export, or its dry run, of the real project file `realFile` to every
// folder of `folders`, the log lines of each going to `lines`; then the
// sessions of each copy, when asked, each destination's status, and the
// verdict.
void ExportAll(const XmlDoc& doc, const std::string& realFile, const RunRequest& request,
               const std::vector<std::string>& folders, const std::vector<LogLines*>& lines, ExportReport& report)
{
    if (request.dryRun) {
        for (std::size_t i = 0; i < folders.size(); ++i) {
            RunRequest one = request;
            one.destination = folders[i];
            try {
                DryRun(doc, realFile, one, report.destinations[i]);
            } catch (const Error& error) {
                if (folders.size() == 1)
                    throw;
                report.destinations[i].error = error.what();
            }
        }
    } else
        Export(doc, realFile, request, folders, lines, report);
    // The gig sheet's page, made once for every destination that gets it:
    // null when the read of the levels was stopped.
    std::optional<std::string> page;
    bool pageStopped = false;
    const auto gigSheetPage = [&]() -> const std::string* {
        if (!page && !pageStopped) {
            LevelsRequest levels;
            levels.stopRequested = request.stopRequested;
            LevelsReport read;
            ReadProjectLevels(doc, realFile, levels, read);
            if (read.outcome == RunOutcome::Interrupted)
                pageStopped = true;
            else
                page = GigSheetPage(read, realFile.substr(platform::FolderPart(realFile).size()));
        }
        return page ? &*page : nullptr;
    };
    report.exitStatus = kOk;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        RunReport& one = report.destinations[i];
        if (!one.error.empty())
            one.outcome = RunOutcome::Failed;
        one.exitStatus = ExitStatusOf(one.outcome);
        if (!request.dryRun && request.sessions.Any() && WentThrough(one.outcome) && !one.interrupted &&
            one.projectFileExported) {
            // The sessions of the copy, referring to the copies.
            SessionRequest sessions;
            sessions.formats = request.sessions;
            one.sessionsRun = true;
            WriteSessions(doc, one.exportedProjectFile, sessions, *lines[i], one.sessions);
            one.exitStatus = WorseStatus(one.exitStatus, one.sessions.exitStatus);
        }
        if (request.gigSheet)
            GigSheetInto(one, realFile, request.dryRun, gigSheetPage);
        report.exitStatus = i == 0 ? one.exitStatus : WorseStatus(report.exitStatus, one.exitStatus);
    }
    report.verdict = JudgeErase(report.destinations, request.verify, request.dryRun);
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
            request.progress({done, files, 0, 0, {}});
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
    report.progress = {result.tally.listed, files, 0, 0, {}};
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
    else
        ConvertOrRestore(doc, realFile, request, log, report);
}

} // namespace

namespace {

// Resolves the project file's path and runs `run` on the real file, a
// report made for each of `reports`.
template <typename Run>
void Resolved(const std::string& projectFile, const RunRequest& request, std::vector<RunReport*> reports,
              const Run& run)
{
    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    const std::string projectFolder = platform::RealFolderOf(projectFile);
    for (RunReport* report : reports) {
        *report = RunReport();
        report->operation = request.operation;
        report->dryRun = request.dryRun;
        report->projectFolder = projectFolder;
    }
    // A header is repaired in a copy, never in the project folder.
    if (request.repairHeaders && request.operation != Operation::Export)
        throw Error(kRepairOnlyInExportMessage);
    const std::string realFile = platform::RealPath(projectFile);
    try {
        run(realFile);
    } catch (const std::bad_alloc&) {
        throw Error(OutOfMemoryMessage(Doing(request)));
    }
}

} // namespace

void RunExport(const XmlDoc& doc, const std::string& projectFile, const RunRequest& request,
               const std::vector<std::string>& destinations, std::vector<LogLines>& logs, ExportReport& report)
{
    report = ExportReport();
    if (destinations.empty() || logs.size() < destinations.size())
        throw Error("an export needs a destination, and a log for each");
    report.destinations.resize(destinations.size());
    std::vector<RunReport*> reports;
    std::vector<LogLines*> lines;
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        reports.push_back(&report.destinations[i]);
        lines.push_back(&logs[i]);
    }
    RunRequest exporting = request;
    exporting.operation = Operation::Export;
    Resolved(projectFile, exporting, reports, [&](const std::string& realFile) {
        for (std::size_t i = 0; i < destinations.size(); ++i)
            report.destinations[i].requestedDestination = destinations[i];
        ExportAll(doc, realFile, exporting, destinations, lines, report);
    });
}

void RunProject(const XmlDoc& doc, const std::string& projectFile, const RunRequest& request, LogLines& log,
                RunReport& report)
{
    Resolved(projectFile, request, {&report}, [&](const std::string& realFile) {
        if (request.operation == Operation::Export) {
            ExportReport exported;
            exported.destinations.resize(1);
            exported.destinations[0] = report;
            exported.destinations[0].requestedDestination = request.destination;
            try {
                ExportAll(doc, realFile, request, {request.destination}, {&log}, exported);
            } catch (...) {
                report = std::move(exported.destinations[0]); // what was known by then
                throw;
            }
            report = std::move(exported.destinations[0]);
            return;
        }
        Dispatch(doc, realFile, request, log, report);
        // A run that throws keeps kError.
        report.exitStatus = ExitStatusOf(report.outcome);
    });
}

} // namespace tavrin
