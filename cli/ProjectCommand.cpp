#include "ProjectCommand.h"

#include "Error.h"
#include "Files.h"
#include "ExitStatus.h"
#include "Messages.h"
#include "PlanJson.h"
#include "PlanTable.h"
#include "Progress.h"
#include "ProjectRun.h"
#include "ProjectBatch.h"
#include "SessionCommand.h"
#include "TemporaryNames.h"
#include "XmlDoc.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <utility>

namespace {

using tavrin::Operation;

const char* Done(Operation operation)
{
    switch (operation) {
    case Operation::Convert: return "converted";
    case Operation::Restore: return "restored";
    case Operation::Export: return "exported";
    }
    return "done";
}

// Prints each log line as it is made.
void PrintLines(tavrin::LogLines& log, bool print, ProgressLine& progress)
{
    if (!print)
        return;
    log.SetObserver([&progress](const std::string* line) {
        if (!line)
            return;
        progress.Clear();
        std::fwrite(line->data(), 1, line->size(), stdout);
        std::fputc('\n', stdout);
    });
}

// What the run came to, on standard error: why it stopped, or what was
// left behind. Returns the message of a run that stopped before its end.
std::string Tell(Operation operation, const std::string& file, const CommandOptions& options,
                 const tavrin::RunReport& run)
{
    const bool talk = !options.quiet && !options.json;
    auto say = [&file](std::string message) {
        PrintMessage(file, message);
        return message;
    };
    if (run.outcome == tavrin::RunOutcome::NoTrackList)
        return say(std::string("holds no REVAVProject with a TrackList; nothing was ") +
                   (options.dryRun ? "planned" : Done(operation)));
    if (run.outcome == tavrin::RunOutcome::OldProject || run.outcome == tavrin::RunOutcome::NumberError)
        // A real run showed its old-project message as it stopped.
        return options.dryRun ? say(run.message) : run.message;
    if (!run.plan.journalLeft.empty())
        PrintMessageF(file, "the claim journal %s%s is not ours (%s); it %s left where it is",
                      (operation == Operation::Export ? run.destination : run.projectFolder).c_str(),
                      tavrin::platform::kJournalName, run.plan.journalLeft.c_str(), options.dryRun ? "would be" : "was");
    if (options.dryRun) {
        if (talk)
            PrintPlanTable(run.plan, stdout, operation == Operation::Export ? "be copied" : nullptr);
        return {};
    }
    if (operation == Operation::Export && talk) {
        PrintMessageF(file, "%zu file%s copied, %zu already exported, into %s", run.copies,
                      run.copies == 1 ? "" : "s", run.copiesBefore, run.destination.c_str());
        if (run.recopied > 0)
            PrintMessageF(file, "%zu cop%s of an earlier run differed from the source and %s copied again",
                          run.recopied, run.recopied == 1 ? "y" : "ies", run.recopied == 1 ? "was" : "were");
        if (options.repairHeaders)
            PrintMessageF(file, "%zu unfinished WAV header%s repaired in the copies", run.repaired,
                          run.repaired == 1 ? "" : "s");
        if (run.notRepaired > 0)
            PrintMessageF(file, "%zu unfinished WAV header%s could not be repaired; %s copied as %s", run.notRepaired,
                          run.notRepaired == 1 ? "" : "s", run.notRepaired == 1 ? "its file was" : "their files were",
                          run.notRepaired == 1 ? "it is" : "they are");
    }
    if (operation != Operation::Export && run.logFile.empty() && talk)
        PrintMessageF(file, "nothing to restore; no log saved");
    if (run.interrupted)
        return say("interrupted after " + std::to_string(run.progress.files) + " of " +
                   std::to_string(run.progress.filesTotal) +
                   (operation == Operation::Export ? " files" : " region files") + "; the log is saved");
    if (run.verifyFailed > 0)
        return say(std::to_string(run.verifyFailed) + (run.verifyFailed == 1 ? " copy" : " copies") +
                   " differed from the source and " + (run.verifyFailed == 1 ? "was" : "were") +
                   " removed; see the log");
    if (run.notDone > 0)
        PrintMessageF(file, "%zu region file%s or track%s not %s; see the log", run.notDone,
                      run.notDone == 1 ? "" : "s", run.notDone == 1 ? " was" : "s were", Done(operation));
    if (operation == Operation::Export) {
        if (!run.projectFileExported)
            PrintMessageF(file, "the project file was not exported; see the log");
    } else if (run.notDone == 0 && run.exitStatus == tavrin::kNotAll &&
               (run.moves.missing > 0 || run.plan.journalLeft.empty())) {
        const std::size_t missing = run.moves.missing;
        PrintMessageF(file, "%zu listed region file%s missing and not at %s either; see the log", missing,
                      missing == 1 ? " is" : "s are",
                      operation == Operation::Convert ? (missing == 1 ? "its new name" : "their new names")
                                                  : (missing == 1 ? "its converted name" : "their converted names"));
    }
    return {};
}

// Tell, and what the sessions written into an export's copy came to.
std::string TellAll(Operation operation, const std::string& file, const CommandOptions& options,
                    const tavrin::RunReport& run)
{
    std::string error = Tell(operation, file, options, run);
    if (run.sessionsRun) {
        TellSessions(file, options, run.sessions);
        if (!run.sessions.message.empty()) {
            PrintMessage(file, run.sessions.message);
            if (error.empty())
                error = run.sessions.message;
        }
        if (error.empty() && run.sessions.failed > 0)
            error = std::to_string(run.sessions.failed) + " session(s) not written; see the log";
    }
    if (run.gigSheetAsked && !run.gigSheetFile.empty()) {
        if (run.gigSheetWritten) {
            if (!options.quiet && !options.json)
                PrintMessageF(file, "gig sheet written: %s", run.gigSheetFile.c_str());
        } else if (options.dryRun) {
            if (!options.quiet && !options.json)
                PrintMessageF(file, "gig sheet to be written: %s", run.gigSheetFile.c_str());
        } else {
            const std::string why = "the gig sheet was not written (" + run.gigSheetReason + ")";
            PrintMessage(file, why);
            if (error.empty())
                error = why;
        }
    }
    return error;
}

// convert / restore / export FILE: plans the project folder that really holds
// FILE and carries the plan out (or shows it). Prints the log lines (unless
// quiet or JSON) and messages; errors are thrown as exceptions, with `report`
// holding what was known by then (with --json, the plan of a run stopped by
// a track number that does not fit).
tavrin::RunRequest RequestFor(Operation operation, const std::string& file, const CommandOptions& options)
{
    tavrin::RunRequest request;
    request.operation = operation;
    request.dryRun = options.dryRun;
    request.verify = options.verify;
    request.sessions = options.exportSessions;
    request.gigSheet = options.gigSheet;
    request.repairHeaders = options.repairHeaders;
    // With --json every action's result is reported, the folders made too,
    // so the whole plan is made and held.
    request.keepActions = options.json;
    request.showMessage = [file](const std::string& text) { PrintMessage(file, text); };
    request.stopRequested = Interrupted;
    return request;
}

void RunOperation(Operation operation, const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    tavrin::RunRequest request = RequestFor(operation, file, options);
    // The line shows once a conversion has taken a couple of seconds; an
    // export's at once.
    ProgressLine progress(!options.quiet && !options.json && !options.dryRun,
                          operation == Operation::Export ? 0.0 : 2.0);
    request.progress = [&progress, operation](const tavrin::RunProgress& p) {
        if (operation == Operation::Export)
            progress.Update(p.files, p.filesTotal, p.bytes, p.bytesTotal);
        else
            progress.Update(p.files, p.filesTotal);
    };
    tavrin::LogLines log;
    PrintLines(log, !options.quiet && !options.json, progress);

    tavrin::RunReport run;
    try {
        tavrin::RunProject(doc, file, request, log, run);
    } catch (const tavrin::Error&) {
        progress.Clear();
        // What was planned, for the one document the error goes into.
        if (options.json && !run.plan.projectFolder.empty())
            report.json = tavrin::PlanToJson(run.plan, false);
        throw;
    }
    progress.Clear();
    std::fflush(stdout);
    if (options.json) {
        report.json = tavrin::PlanToJson(run.plan, options.dryRun);
        if (run.sessionsRun)
            report.json["exportSessions"] = SessionJson(run.sessions);
    }
    report.status = run.exitStatus;
    report.outcome = OutcomeWords(report.status, Done(operation), options.dryRun);
    report.error = TellAll(operation, file, options, run);
}

// export FILE DEST...: the project copied to every destination in one
// pass (RunExport), each destination's log and summary told in turn (as
// they are made, with one destination; one after another once the export
// ends, with several), then whether the card may be erased.
void RunExportOf(const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    tavrin::RunRequest request = RequestFor(Operation::Export, file, options);
    const bool talk = !options.quiet && !options.json;
    ProgressLine progress(talk && !options.dryRun, 0.0);
    request.progress = [&progress](const tavrin::RunProgress& p) {
        std::size_t lost = 0;
        for (const tavrin::DestinationProgress& d : p.destinations)
            lost += d.lost;
        progress.Update(p.files, p.filesTotal, p.bytes, p.bytesTotal, p.destinations.size(), lost);
    };
    const std::vector<std::string>& destinations = options.destinations;
    std::vector<tavrin::LogLines> logs(destinations.size());
    const bool several = destinations.size() > 1;
    if (!several)
        PrintLines(logs[0], talk, progress);
    tavrin::ExportReport exported;
    try {
        tavrin::RunExport(doc, file, request, destinations, logs, exported);
    } catch (const tavrin::Error&) {
        progress.Clear();
        if (options.json && !exported.destinations.empty() && !exported.destinations[0].plan.projectFolder.empty())
            report.json = tavrin::PlanToJson(exported.destinations[0].plan, false);
        throw;
    }
    progress.Clear();
    std::fflush(stdout);
    nlohmann::json each = nlohmann::json::array();
    for (std::size_t i = 0; i < destinations.size(); ++i) {
        const tavrin::RunReport& run = exported.destinations[i];
        if (several && talk)
            for (const std::string& line : logs[i].Lines())
                std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        std::string error;
        if (!run.error.empty())
            PrintMessageF(file, "%s: %s", destinations[i].c_str(), (error = run.error).c_str());
        else if (!run.lost.empty())
            PrintMessageF(file, "%s: %s", destinations[i].c_str(),
                          (error = "the destination was lost during the export (" + run.lost + ")").c_str());
        else
            error = TellAll(Operation::Export, file, options, run);
        if (report.error.empty())
            report.error = error;
        if (!options.json)
            continue;
        nlohmann::json one = run.plan.projectFolder.empty() ? nlohmann::json::object()
                                                            : tavrin::PlanToJson(run.plan, options.dryRun);
        one["requestedDestination"] = destinations[i];
        one["exitStatus"] = run.exitStatus;
        if (!error.empty())
            one["failure"] = error;
        if (run.sessionsRun)
            one["exportSessions"] = SessionJson(run.sessions);
        if (run.gigSheetAsked && !run.gigSheetFile.empty()) {
            nlohmann::json sheet = {{"file", run.gigSheetFile}, {"written", run.gigSheetWritten}};
            if (!run.gigSheetReason.empty())
                sheet["reason"] = run.gigSheetReason;
            one["gigSheet"] = std::move(sheet);
        }
        each.push_back(std::move(one));
    }
    if (!options.quiet && !options.json)
        PrintMessage(file, exported.verdict.Text());
    if (options.json) {
        // The first destination's document, as with one destination, and
        // every destination's in "exports".
        report.json = each[0];
        report.json.erase("requestedDestination");
        report.json.erase("exitStatus");
        report.json.erase("failure");
        report.json["exports"] = std::move(each);
        report.json["safeToErase"] = {{"safe", exported.verdict.safe},
                                      {"predicted", exported.verdict.predicted},
                                      {"destinations", exported.verdict.destinations},
                                      {"text", exported.verdict.Text()},
                                      {"reasons", exported.verdict.reasons}};
    }
    report.status = exported.exitStatus;
    report.outcome = OutcomeWords(report.status, Done(Operation::Export), options.dryRun);
}

int RunOperationEach(Operation operation, const CommandEntry& command, const Invocation& invocation)
{
    return RunEachProject(command.name, invocation.operands, invocation.recursive, invocation.options,
                          [operation](const std::string& file, const CommandOptions& options, ProjectReport& report) {
                              RunOperation(operation, file, options, report);
                          });
}

} // namespace

int RunConvertCommand(const CommandEntry& command, Invocation& invocation)
{
    return RunOperationEach(Operation::Convert, command, invocation);
}

int RunRestoreCommand(const CommandEntry& command, Invocation& invocation)
{
    return RunOperationEach(Operation::Restore, command, invocation);
}

namespace {

// Where an export's FILE operands end and its DEST operands begin. The
// first operand is a FILE; after it, operands that stand as regular files
// are FILEs too, and the rest (folders, or names not there yet) DESTs. With
// -r, where a FILE may be a folder, the last operand alone is DEST. Takes
// the DESTs out of `operands`.
std::vector<std::string> ExportDestinations(std::vector<std::string>& operands, bool recursive)
{
    std::size_t files = operands.size() - 1;
    if (!recursive) {
        files = 1;
        std::error_code error;
        while (files < operands.size() - 1 &&
               std::filesystem::is_regular_file(tavrin::platform::PathOf(operands[files]), error))
            ++files;
    }
    std::vector<std::string> destinations(operands.begin() + static_cast<std::ptrdiff_t>(files), operands.end());
    operands.resize(files);
    return destinations;
}

} // namespace

int RunExportCommand(const CommandEntry& command, Invocation& invocation)
{
    std::vector<std::string>& operands = invocation.operands;
    invocation.options.destinations = ExportDestinations(operands, invocation.recursive);
    return RunEachProject(command.name, operands, invocation.recursive, invocation.options, RunExportOf);
}
