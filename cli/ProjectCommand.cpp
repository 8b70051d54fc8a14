#include "ProjectCommand.h"

#include "Error.h"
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

// convert / restore / export FILE: plans the project folder that really holds
// FILE and carries the plan out (or shows it). Prints the log lines (unless
// quiet or JSON) and messages; errors are thrown as exceptions, with `report`
// holding what was known by then (with --json, the plan of a run stopped by
// a track number that does not fit).
void RunOperation(Operation operation, const std::string& file, const CommandOptions& options, ProjectReport& report)
{
    report.file = file;
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);

    tavrin::RunRequest request;
    request.operation = operation;
    request.dryRun = options.dryRun;
    request.destination = options.destination;
    request.verify = options.verify;
    request.sessions = options.exportSessions;
    request.repairHeaders = options.repairHeaders;
    // With --json every action's result is reported, the folders made too,
    // so the whole plan is made and held.
    request.keepActions = options.json;
    request.showMessage = [&file](const std::string& text) { PrintMessage(file, text); };
    request.stopRequested = Interrupted;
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
    report.error = Tell(operation, file, options, run);
    if (run.sessionsRun) {
        TellSessions(file, options, run.sessions);
        if (!run.sessions.message.empty()) {
            PrintMessage(file, run.sessions.message);
            if (report.error.empty())
                report.error = run.sessions.message;
        }
        if (report.error.empty() && run.sessions.failed > 0)
            report.error = std::to_string(run.sessions.failed) + " session(s) not written; see the log";
    }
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

int RunExportCommand(const CommandEntry& command, Invocation& invocation)
{
    invocation.options.destination = invocation.operands.back();
    invocation.operands.pop_back();
    return RunOperationEach(Operation::Export, command, invocation);
}
