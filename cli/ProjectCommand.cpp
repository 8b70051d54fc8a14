#include "ProjectCommand.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "Executor.h"
#include "ExitStatus.h"
#include "Exporter.h"
#include "Files.h"
#include "LogFile.h"
#include "Messages.h"
#include "PlanJson.h"
#include "PlanTable.h"
#include "Progress.h"
#include "ProjectRunLock.h"
#include "ProjectTracks.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include <cstdio>
#include <memory>

namespace {

using tavrin::ActionStatus;
using tavrin::Operation;
using tavrin::PlanOutcome;

const char* Done(Command command)
{
    switch (command) {
    case Command::Convert: return "converted";
    case Command::Restore: return "restored";
    case Command::Export: return "exported";
    }
    return "done";
}

Operation OperationOf(Command command)
{
    return command == Command::Restore ? Operation::Restore : Operation::Convert;
}

// The exit status a run of the plan would give.
int PredictedStatus(const tavrin::Plan& plan)
{
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: return kNoTrackList;
    case PlanOutcome::OldProject: return kStopped;
    case PlanOutcome::NumberError: return kError;
    case PlanOutcome::Ready: break;
    }
    for (const auto& group : plan.groups)
        if (group.unsafeTrack)
            return kNotAll;
    for (std::size_t i = 0; i < plan.cleanupBegin && i < plan.actions.size(); ++i) {
        const auto& action = plan.actions[i];
        if (action.kind == tavrin::ActionKind::Move && action.status != ActionStatus::Ready &&
            action.status != ActionStatus::AlreadyInPlace)
            return kNotAll;
    }
    return kOk;
}

tavrin::RunOutcome OutcomeOf(PlanOutcome outcome)
{
    switch (outcome) {
    case PlanOutcome::Ready: return tavrin::RunOutcome::Done;
    case PlanOutcome::NoTrackList: return tavrin::RunOutcome::NoTrackList;
    case PlanOutcome::OldProject: return tavrin::RunOutcome::OldProject;
    case PlanOutcome::NumberError: return tavrin::RunOutcome::NumberError;
    }
    return tavrin::RunOutcome::Failed;
}

const char* OutcomeWords(int status, Command command, bool dryRun)
{
    switch (status) {
    case kOk: return dryRun ? "ready" : Done(command);
    case kNoTrackList: return "no track list";
    case kStopped: return "old project";
    case kNotAll: return dryRun ? "partly ready" : "partly done";
    case kInterrupted: return "interrupted";
    default: return "error";
    }
}

// The whole plan, its statuses predicted from what the folder holds now.
tavrin::Plan PredictedPlan(Operation operation, const tavrin::XmlDoc& doc, const std::string& folder)
{
    tavrin::platform::ConfinedFolder disk;
    if (std::string reason; !disk.Open(folder, &reason))
        throw tavrin::Error(tavrin::FormatText("Unable to open folder \"%s\": %s", {folder, reason}));
    return operation == Operation::Convert ? tavrin::PlanConversion(doc, folder, &disk)
                                           : tavrin::PlanRestore(doc, folder, &disk);
}

void SayNoTrackList(const std::string& file, const char* what)
{
    PrintMessageF(file, "holds no REVAVProject with a TrackList; nothing was %s", what);
}

// Prints each log line as it is made, and counts the lines that tell of a
// region file left behind.
class LogPrinter {
public:
    LogPrinter(tavrin::LogLines& log, bool print, ProgressLine& progress)
    {
        log.SetObserver([this, print, &progress](const std::string* line) {
            if (!line)
                return;
            if (line->starts_with(tavrin::kNotMovedLine) || line->starts_with(tavrin::kUnsafeNameLine) ||
                line->starts_with(tavrin::kNotRestoredLine) || line->starts_with(tavrin::kNotCopiedLine))
                ++leftBehind;
            if (print) {
                progress.Clear();
                std::fwrite(line->data(), 1, line->size(), stdout);
                std::fputc('\n', stdout);
            }
        });
    }
    std::size_t leftBehind = 0;
};

// What the core has to say about the project in `file` (the old-project
// message), as a message of its own.
tavrin::MessageCallback ShowMessage(const std::string& file)
{
    return [file](const std::string& text) { PrintMessage(file, text); };
}

ProjectReport DryRun(Command command, const tavrin::XmlDoc& doc, const std::string& file, const std::string& folder,
                     const CommandOptions& options)
{
    ProjectReport report;
    tavrin::Plan plan;
    bool projectFileExported = true;
    // Another run holding the project stops the real run: the dry run says so.
    tavrin::ProjectRunLock::ThrowIfBusy(tavrin::platform::RealPath(file));
    if (command == Command::Export) {
        tavrin::LogLines unused;
        tavrin::ExportOptions exportOptions;
        exportOptions.dryRun = true;
        tavrin::ExportResult result =
            tavrin::ExportProject(doc, tavrin::platform::RealPath(file), options.destination, unused, exportOptions);
        plan = std::move(result.plan);
        plan.operation = Operation::Convert;
        projectFileExported = result.projectFileExported;
    } else {
        plan = PredictedPlan(OperationOf(command), doc, folder);
    }
    report.status = PredictedStatus(plan);
    // An export is whole only with the project file in it.
    if (report.status == kOk && !projectFileExported)
        report.status = kNotAll;
    if (options.json) {
        report.json = tavrin::PlanToJson(plan, true, OutcomeOf(plan.outcome));
        if (command == Command::Export)
            report.json["operation"] = "export";
        return report;
    }
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: SayNoTrackList(file, "planned"); break;
    case PlanOutcome::OldProject: PrintMessage(file, tavrin::kOldProjectMessage); break;
    case PlanOutcome::NumberError: PrintMessage(file, plan.error); break;
    case PlanOutcome::Ready:
        if (!options.quiet)
            PrintPlanTable(plan, stdout, command == Command::Export ? "be copied" : nullptr);
        break;
    }
    return report;
}

ProjectReport Export(const tavrin::XmlDoc& doc, const std::string& file, const CommandOptions& options)
{
    ProjectReport report;
    const tavrin::ProjectRunLock lock(tavrin::platform::RealPath(file));
    tavrin::LogLines log;
    ProgressLine progress(!options.quiet && !options.json, 0);
    LogPrinter printer(log, !options.quiet && !options.json, progress);
    tavrin::ExportOptions exportOptions;
    exportOptions.verify = options.verify;
    exportOptions.stopRequested = Interrupted;
    exportOptions.showMessage = ShowMessage(file);
    exportOptions.progress = [&](const tavrin::ExportProgress& p) {
        progress.Update(p.files, p.filesTotal, p.bytes, p.bytesTotal);
    };
    tavrin::ExportResult result =
        tavrin::ExportProject(doc, tavrin::platform::RealPath(file), options.destination, log, exportOptions);
    progress.Clear();
    std::fflush(stdout);
    if (options.json) {
        report.json = tavrin::PlanToJson(result.plan, false, OutcomeOf(result.plan.outcome));
        report.json["operation"] = "export";
        report.json["destination"] = result.destination;
    }
    switch (result.outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        SayNoTrackList(file, "exported");
        report.status = kNoTrackList;
        return report;
    case tavrin::ConvertOutcome::Stopped: report.status = kStopped; return report;
    case tavrin::ConvertOutcome::Completed: break;
    }
    if (!options.quiet && !options.json) {
        PrintMessageF(file, "%zu file%s copied, %zu already exported, into %s", result.copied,
                      result.copied == 1 ? "" : "s", result.alreadyExported, result.destination.c_str());
        if (result.recopied > 0)
            PrintMessageF(file, "%zu cop%s of an earlier run differed from the source and %s copied again",
                          result.recopied, result.recopied == 1 ? "y" : "ies", result.recopied == 1 ? "was" : "were");
    }
    if (result.interrupted) {
        PrintMessageF(file, "interrupted after %zu of %zu files; the log is saved", result.done.files,
                      result.done.filesTotal);
        report.status = kInterrupted;
    } else if (result.verifyFailed > 0) {
        PrintMessageF(file, "%zu cop%s differed from the source and %s removed; see the log", result.verifyFailed,
                      result.verifyFailed == 1 ? "y" : "ies", result.verifyFailed == 1 ? "was" : "were");
        report.status = kError;
    } else if (result.notExported > 0 || !result.projectFileExported) {
        // Like a conversion's: 0 only when every region file and the project
        // file are in the export.
        if (result.notExported > 0)
            PrintMessageF(file, "%zu region file%s or track%s not exported; see the log", result.notExported,
                          result.notExported == 1 ? "" : "s", result.notExported == 1 ? " was" : "s were");
        if (!result.projectFileExported)
            PrintMessageF(file, "the project file was not exported; see the log");
        report.status = kNotAll;
    }
    return report;
}

} // namespace

ProjectReport RunProjectCommand(Command command, const std::string& file, const CommandOptions& options)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    const std::string folder = tavrin::platform::RealFolderOf(file);
    ProjectReport report;
    if (options.dryRun)
        report = DryRun(command, doc, file, folder, options);
    else if (command == Command::Export)
        report = Export(doc, file, options);
    if (options.dryRun || command == Command::Export) {
        report.file = file;
        report.outcome = OutcomeWords(report.status, command, options.dryRun);
        return report;
    }

    report.file = file;
    const Operation operation = OperationOf(command);
    const tavrin::ProjectRunLock lock(tavrin::platform::RealPath(file));
    tavrin::LogLines log;
    // The line shows once a run has taken a couple of seconds.
    ProgressLine progress(!options.quiet && !options.json, 2.0);
    LogPrinter printer(log, !options.quiet && !options.json, progress);
    const std::size_t files = tavrin::CountRegionFiles(doc);
    tavrin::ExecuteOptions execute;
    execute.showMessage = ShowMessage(file);
    execute.stopRequested = Interrupted;
    execute.progress = [&](std::size_t done) { progress.Update(done, files); };

    // With --json every action's result is reported, the folders made
    // too, so the whole plan is made and held; otherwise it is taken group
    // by group.
    tavrin::Plan plan;
    tavrin::ExecuteResult result;
    try {
        if (options.json) {
            plan = PredictedPlan(operation, doc, folder);
            result = tavrin::Execute(plan, log, execute);
        } else {
            const auto planner = operation == Operation::Convert ? tavrin::ConversionGroups(doc, folder, nullptr)
                                                                 : tavrin::RestoreGroups(doc, folder, nullptr);
            result = tavrin::Execute(*planner, log, execute);
        }
    } catch (const tavrin::Error&) {
        progress.Clear();
        if (options.json && plan.outcome == PlanOutcome::NumberError)
            std::fprintf(stdout, "%s\n", tavrin::DumpJson(tavrin::PlanToJson(plan, false, tavrin::RunOutcome::NumberError)).c_str());
        throw;
    }
    progress.Clear();
    std::fflush(stdout);

    auto finish = [&](int status, tavrin::RunOutcome outcome) {
        report.status = status;
        report.outcome = OutcomeWords(status, command, false);
        if (options.json)
            report.json = tavrin::PlanToJson(plan, false, outcome);
        return report;
    };
    switch (result.outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        SayNoTrackList(file, Done(command));
        return finish(kNoTrackList, tavrin::RunOutcome::NoTrackList);
    case tavrin::ConvertOutcome::Stopped: return finish(kStopped, tavrin::RunOutcome::OldProject);
    case tavrin::ConvertOutcome::Completed: break;
    }

    // A restore that found nothing to bring back leaves no log: it changed
    // nothing.
    const bool saveLog = operation == Operation::Convert || result.moved > 0 || printer.leftBehind > 0;
    if (saveLog)
        tavrin::SaveLogFile(folder, log.Lines(),
                            operation == Operation::Convert ? tavrin::LogKind::Conversion : tavrin::LogKind::Restore);
    else if (!options.json && !options.quiet)
        PrintMessageF(file, "nothing to restore; no log saved");

    if (result.interrupted) {
        PrintMessageF(file, "interrupted after %zu of %zu region files; the log is saved", result.tally.listed,
                      files);
        return finish(kInterrupted, tavrin::RunOutcome::Done);
    }
    if (printer.leftBehind > 0) {
        PrintMessageF(file, "%zu region file%s or track%s not %s; see the log", printer.leftBehind,
                      printer.leftBehind == 1 ? "" : "s", printer.leftBehind == 1 ? " was" : "s were", Done(command));
        return finish(kNotAll, tavrin::RunOutcome::Done);
    }
    if (!result.tally.AllConverted()) {
        const std::size_t missing = result.tally.listed - result.tally.atTarget;
        PrintMessageF(file, "%zu listed region file%s missing and not at %s either; see the log", missing,
                      missing == 1 ? " is" : "s are",
                      operation == Operation::Convert ? (missing == 1 ? "its new name" : "their new names")
                                                      : (missing == 1 ? "its converted name" : "their converted names"));
        return finish(kNotAll, tavrin::RunOutcome::Done);
    }
    return finish(kOk, tavrin::RunOutcome::Done);
}
