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
#include <utility>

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

tavrin::JsonOperation JsonOperationOf(Command command)
{
    switch (command) {
    case Command::Convert: return tavrin::JsonOperation::Convert;
    case Command::Restore: return tavrin::JsonOperation::Restore;
    case Command::Export: return tavrin::JsonOperation::Export;
    }
    return tavrin::JsonOperation::Convert;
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

// Says so on standard error and returns the message.
std::string SayNoTrackList(const std::string& file, const char* what)
{
    const std::string message = std::string("holds no REVAVProject with a TrackList; nothing was ") + what;
    PrintMessage(file, message);
    return message;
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
    if (options.json)
        report.json = tavrin::PlanToJson(plan, true, JsonOperationOf(command));
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: report.error = SayNoTrackList(file, "planned"); break;
    case PlanOutcome::OldProject:
        report.error = tavrin::kOldProjectMessage;
        PrintMessage(file, report.error);
        break;
    case PlanOutcome::NumberError:
        report.error = plan.error;
        PrintMessage(file, report.error);
        break;
    case PlanOutcome::Ready:
        if (!options.quiet && !options.json)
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
        report.json = tavrin::PlanToJson(result.plan, false, tavrin::JsonOperation::Export);
        if (!result.destination.empty())
            report.json["destination"] = result.destination;
    }
    switch (result.outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        report.error = SayNoTrackList(file, "exported");
        report.status = kNoTrackList;
        return report;
    case tavrin::ConvertOutcome::Stopped:
        report.error = tavrin::kOldProjectMessage;
        report.status = kStopped;
        return report;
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
        report.error = "interrupted after " + std::to_string(result.done.files) + " of " +
                       std::to_string(result.done.filesTotal) + " files; the log is saved";
        PrintMessage(file, report.error);
        report.status = kInterrupted;
    } else if (result.verifyFailed > 0) {
        report.error = std::to_string(result.verifyFailed) + (result.verifyFailed == 1 ? " copy" : " copies") +
                       " differed from the source and " + (result.verifyFailed == 1 ? "was" : "were") +
                       " removed; see the log";
        PrintMessage(file, report.error);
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

void RunProjectCommand(Command command, const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    const std::string folder = tavrin::platform::RealFolderOf(file);
    if (options.dryRun)
        report = DryRun(command, doc, file, folder, options);
    else if (command == Command::Export)
        report = Export(doc, file, options);
    if (options.dryRun || command == Command::Export) {
        report.file = file;
        report.outcome = OutcomeWords(report.status, command, options.dryRun);
        return;
    }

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
        // What was planned, for the one document the error goes into.
        if (options.json && !plan.projectFolder.empty())
            report.json = tavrin::PlanToJson(plan, false, JsonOperationOf(command));
        throw;
    }
    progress.Clear();
    std::fflush(stdout);

    auto finish = [&](int status) {
        report.status = status;
        report.outcome = OutcomeWords(status, command, false);
        if (options.json)
            report.json = tavrin::PlanToJson(plan, false, JsonOperationOf(command));
    };
    switch (result.outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        report.error = SayNoTrackList(file, Done(command));
        return finish(kNoTrackList);
    case tavrin::ConvertOutcome::Stopped:
        report.error = tavrin::kOldProjectMessage;
        return finish(kStopped);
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
        report.error = "interrupted after " + std::to_string(result.tally.listed) + " of " + std::to_string(files) +
                       " region files; the log is saved";
        PrintMessage(file, report.error);
        return finish(kInterrupted);
    }
    if (printer.leftBehind > 0) {
        PrintMessageF(file, "%zu region file%s or track%s not %s; see the log", printer.leftBehind,
                      printer.leftBehind == 1 ? "" : "s", printer.leftBehind == 1 ? " was" : "s were", Done(command));
        return finish(kNotAll);
    }
    if (!result.tally.AllConverted()) {
        const std::size_t missing = result.tally.listed - result.tally.atTarget;
        PrintMessageF(file, "%zu listed region file%s missing and not at %s either; see the log", missing,
                      missing == 1 ? " is" : "s are",
                      operation == Operation::Convert ? (missing == 1 ? "its new name" : "their new names")
                                                      : (missing == 1 ? "its converted name" : "their converted names"));
        return finish(kNotAll);
    }
    return finish(kOk);
}

nlohmann::json ProjectDocument(Command command, const CommandOptions& options, ProjectReport report)
{
    nlohmann::json doc = {{"schemaVersion", tavrin::kJsonSchemaVersion},
                          {"operation", tavrin::OperationText(JsonOperationOf(command))},
                          {"dryRun", options.dryRun},
                          {"file", report.file}};
    if (report.json.is_object())
        for (auto& [key, value] : report.json.items())
            doc[key] = std::move(value);
    doc["outcome"] = report.outcome;
    doc["exitStatus"] = report.status;
    if (report.status != kOk && report.status != kNotAll)
        doc["error"] = {{"message", report.error}, {"file", report.file}};
    return doc;
}

nlohmann::json BatchDocument(Command command, const CommandOptions& options, std::vector<ProjectReport> reports,
                             int status)
{
    nlohmann::json projects = nlohmann::json::array();
    for (ProjectReport& report : reports)
        projects.push_back(ProjectDocument(command, options, std::move(report)));
    return {{"schemaVersion", tavrin::kJsonSchemaVersion}, {"projects", std::move(projects)}, {"exitStatus", status}};
}
