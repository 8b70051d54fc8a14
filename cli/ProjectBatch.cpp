/*
 * Runs one command over a list of project files and reports the results as text or as a single
 * JSON document. RunEachProject resolves the operands, then passes each file to RunOne, which
 * turns exceptions into a filled report so that one failing project does not end the batch. The
 * reports gather in a vector while the worst status is carried along. At the end they become
 * either the summary lines or, moved out of the vector, the JSON document.
 */
#include "ProjectBatch.h"

#include "EscapeControls.h"
#include "ExitStatus.h"
#include "Messages.h"
#include "PlanJson.h"
#include "Progress.h"
#include "ProjectFiles.h"

#include <cstdio>
#include <exception>
#include <utility>

namespace {

// With --json: the one document of a project's run, or of a batch of them
// (docs/tavrin-convert.schema.json).
// The reports are taken by value: their plans are moved into the document.
nlohmann::json ProjectDocument(std::string_view command, const CommandOptions& options, ProjectReport report)
{
    nlohmann::json doc = {{"schemaVersion", tavrin::kJsonSchemaVersion},
                          {"operation", command},
                          {"dryRun", options.dryRun},
                          {"file", report.file}};
    // A runner that stopped early may have left no JSON at all; the fields around this still make
    // a complete document.
    if (report.json.is_object())
        for (auto& [key, value] : report.json.items())
            doc[key] = std::move(value);
    // Set after the merge, so these two win over keys of the same name in the runner's JSON.
    doc["outcome"] = report.outcome;
    doc["exitStatus"] = report.status;
    if (report.status != tavrin::kOk && report.status != tavrin::kNotAll)
        doc["error"] = {{"message", report.error}, {"file", report.file}};
    return doc;
}

nlohmann::json BatchDocument(std::string_view command, const CommandOptions& options,
                             std::vector<ProjectReport> reports, int status)
{
    nlohmann::json projects = nlohmann::json::array();
    for (ProjectReport& report : reports)
        projects.push_back(ProjectDocument(command, options, std::move(report)));
    // This exit status is the worst of the whole batch; each entry in `projects` carries its own.
    return {{"schemaVersion", tavrin::kJsonSchemaVersion}, {"projects", std::move(projects)}, {"exitStatus", status}};
}

// One project file's run, its failures caught into its report.
ProjectReport RunOne(const ProjectFile& project, const CommandOptions& options, const ProjectRunner& runner)
{
    ProjectReport report;
    report.file = project.path;
    // The folder search could not read this path, so the runner is not called and the reason found
    // then becomes the error.
    if (!project.unreadable.empty()) {
        PrintMessage(project.path, project.unreadable);
        report.status = tavrin::kError;
        report.outcome = "unreadable";
        report.error = project.unreadable;
        return report;
    }
    try {
        runner(project.path, options, report);
    } catch (const std::exception& e) {
        // What the runner put into the report before throwing, such as its JSON plan, stays there;
        // only the error, status and outcome are overwritten.
        report.error = ReportError(project.path, e.what());
        report.status = tavrin::kError;
        report.outcome = OutcomeWords(report.status, "", options.dryRun);
    }
    // Pushes out this project's buffered lines before the next project writes to standard error,
    // which keeps the two streams in order.
    std::fflush(stdout);
    return report;
}

} // namespace

// `done` is used only for kOk in a real run, so callers with a failing status may pass "". It is
// returned as given, not copied, and must outlive the result.
const char* OutcomeWords(int status, const char* done, bool dryRun)
{
    switch (status) {
    case tavrin::kOk: return dryRun ? "ready" : done;
    case tavrin::kNoTrackList: return "no track list";
    case tavrin::kStopped: return "old project";
    case tavrin::kNotAll: return dryRun ? "partly ready" : "partly done";
    case tavrin::kInterrupted: return "interrupted";
    default: return "error";
    }
}

int RunEachProject(std::string_view command, const std::vector<std::string>& operands, bool recursive,
                   const CommandOptions& options, const ProjectRunner& runner)
{
    // The project files: as given, and found in folders with -r.
    std::string problem;
    const std::vector<ProjectFile> projects = FindProjectFiles(operands, recursive, problem);
    if (!problem.empty())
        return UsageError(problem);
    // A project found by searching a folder counts as a batch even when it is the only one, so the
    // output's shape does not depend on how many files the folder holds. The size test comes first
    // and guards projects[0].
    const bool batch = projects.size() != 1 || projects[0].found;

    CatchInterrupt();
    int status = tavrin::kOk;
    std::vector<ProjectReport> reports;
    for (const ProjectFile& project : projects) {
        // Checked before each project, so those not yet started get no report and are left out of
        // the summary and its count.
        if (Interrupted()) {
            status = tavrin::WorseStatus(status, tavrin::kInterrupted);
            break;
        }
        if (batch && !options.quiet && !options.json)
            std::printf("== %s\n", tavrin::EscapeControls(project.path).c_str());
        reports.push_back(RunOne(project, options, runner));
        status = tavrin::WorseStatus(status, reports.back().status);
    }

    if (options.json) {
        // Exactly one document, whatever happened.
        if (!batch && reports.empty()) {
            ProjectReport stopped;
            stopped.file = projects.front().path;
            stopped.status = tavrin::kInterrupted;
            stopped.outcome = OutcomeWords(stopped.status, "", options.dryRun);
            stopped.error = "interrupted";
            reports.push_back(std::move(stopped));
        }
        nlohmann::json out = batch ? BatchDocument(command, options, std::move(reports), status)
                                   : ProjectDocument(command, options, std::move(reports.front()));
        std::printf("%s\n", tavrin::DumpJson(std::move(out)).c_str());
    } else if (batch && !options.quiet) {
        std::printf("\n%zu project%s:\n", reports.size(), reports.size() == 1 ? "" : "s");
        for (const auto& report : reports)
            std::printf("  %-14s %3d  %s\n", report.outcome.c_str(), report.status,
                        tavrin::EscapeControls(report.file).c_str());
    }
    return FinishOutput(status);
}
