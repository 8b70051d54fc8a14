#include "ProjectCommand.h"

#include "ConfinedFolder.h"
#include "ConversionPlanner.h"
#include "Error.h"
#include "Executor.h"
#include "ExitStatus.h"
#include "Files.h"
#include "LogFile.h"
#include "PlanJson.h"
#include "PlanTable.h"
#include "ProjectRunLock.h"
#include "RestorePlanner.h"
#include "XmlDoc.h"

#include <cstdio>
#include <memory>

namespace {

using tavrin::ActionStatus;
using tavrin::Operation;
using tavrin::PlanOutcome;

constexpr const char* kProgram = "tavrin-convert";

const char* Verb(Operation operation)
{
    return operation == Operation::Convert ? "converted" : "restored";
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
    for (const auto& action : plan.actions)
        if (action.kind == tavrin::ActionKind::Move && action.status != ActionStatus::Ready &&
            action.status != ActionStatus::AlreadyInPlace)
            return kNotAll;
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

void PrintJson(const nlohmann::json& json)
{
    const std::string text = tavrin::DumpJson(json) + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void SayNoTrackList(const std::string& file, const char* what)
{
    std::fprintf(stderr, "%s: '%s' holds no REVAVProject with a TrackList; nothing was %s\n", kProgram, file.c_str(),
                 what);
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

int DryRun(Operation operation, const tavrin::XmlDoc& doc, const std::string& file, const std::string& folder,
           bool json)
{
    const tavrin::Plan plan = PredictedPlan(operation, doc, folder);
    const int status = PredictedStatus(plan);
    if (json) {
        PrintJson(tavrin::PlanToJson(plan, true, OutcomeOf(plan.outcome)));
        return status;
    }
    switch (plan.outcome) {
    case PlanOutcome::NoTrackList: SayNoTrackList(file, "planned"); break;
    case PlanOutcome::OldProject: std::fprintf(stderr, "%s\n", tavrin::kOldProjectMessage); break;
    case PlanOutcome::NumberError: std::fprintf(stderr, "%s\n", plan.error.c_str()); break;
    case PlanOutcome::Ready: PrintPlanTable(plan, stdout); break;
    }
    return status;
}

} // namespace

int RunProjectCommand(Operation operation, const std::string& file, const ProjectCommandOptions& options)
{
    tavrin::XmlDoc doc;
    doc.LoadFromFile(file);
    // The folder that really holds the project file, whatever links and
    // ".." steps the path given took to reach it.
    const std::string folder = tavrin::platform::RealFolderOf(file);
    if (options.dryRun)
        return DryRun(operation, doc, file, folder, options.json);

    const tavrin::ProjectRunLock lock(tavrin::platform::RealPath(file));
    tavrin::LogLines log;
    // Lines that tell of a region file left where it was because of a
    // failure or an unsafe name.
    std::size_t leftBehind = 0;
    log.SetObserver([&](const std::string* line) {
        if (!line)
            return;
        if (line->starts_with(tavrin::kNotMovedLine) || line->starts_with(tavrin::kUnsafeNameLine) ||
            line->starts_with(tavrin::kNotRestoredLine))
            ++leftBehind;
        if (!options.json) {
            std::fwrite(line->data(), 1, line->size(), stdout);
            std::fputc('\n', stdout);
        }
    });
    tavrin::ExecuteOptions execute;
    execute.showMessage = [](const std::string& text) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", text.c_str());
    };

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
        if (options.json && plan.outcome == PlanOutcome::NumberError)
            PrintJson(tavrin::PlanToJson(plan, false, tavrin::RunOutcome::NumberError));
        throw;
    }
    std::fflush(stdout);

    switch (result.outcome) {
    case tavrin::ConvertOutcome::NoTrackList:
        if (options.json)
            PrintJson(tavrin::PlanToJson(plan, false, tavrin::RunOutcome::NoTrackList));
        SayNoTrackList(file, Verb(operation));
        return kNoTrackList;
    case tavrin::ConvertOutcome::Stopped:
        if (options.json)
            PrintJson(tavrin::PlanToJson(plan, false, tavrin::RunOutcome::OldProject));
        return kStopped;
    case tavrin::ConvertOutcome::Completed: break;
    }

    // A restore that found nothing to bring back leaves no log: it changed
    // nothing.
    const bool saveLog = operation == Operation::Convert || result.moved > 0 || leftBehind > 0;
    if (saveLog)
        tavrin::SaveLogFile(folder, log.Lines(),
                            operation == Operation::Convert ? tavrin::LogKind::Conversion : tavrin::LogKind::Restore);
    else if (!options.json)
        std::fprintf(stderr, "%s: nothing to restore; no log saved\n", kProgram);
    if (options.json)
        PrintJson(tavrin::PlanToJson(plan, false, tavrin::RunOutcome::Done));

    if (leftBehind > 0) {
        std::fprintf(stderr, "%s: %zu region file%s or track%s not %s; see the log\n", kProgram, leftBehind,
                     leftBehind == 1 ? "" : "s", leftBehind == 1 ? " was" : "s were", Verb(operation));
        return kNotAll;
    }
    if (!result.tally.AllConverted()) {
        const std::size_t missing = result.tally.listed - result.tally.atTarget;
        std::fprintf(stderr, "%s: %zu listed region file%s missing and not at %s either; see the log\n", kProgram,
                     missing, missing == 1 ? " is" : "s are",
                     operation == Operation::Convert ? (missing == 1 ? "its new name" : "their new names")
                                                     : (missing == 1 ? "its converted name" : "their converted names"));
        return kNotAll;
    }
    return kOk;
}
