#include "PlanJson.h"

#include "Files.h"

namespace tavrin {

namespace {

std::string_view OperationText(Operation operation)
{
    return operation == Operation::Convert ? "convert" : "restore";
}

std::string_view OutcomeText(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Done: return "done";
    case RunOutcome::NoTrackList: return "no track list";
    case RunOutcome::OldProject: return "old project";
    case RunOutcome::NumberError: return "number error";
    case RunOutcome::Failed: return "failed";
    }
    return "failed";
}

} // namespace

std::string PortablePath(const std::string& rel)
{
    std::string path = rel;
    if (platform::kSeparator != '/')
        for (char& c : path)
            if (c == platform::kSeparator)
                c = '/';
    const auto start = path.find_first_not_of('/');
    return start == std::string::npos ? std::string() : path.substr(start);
}

std::string ResultText(const Action& action)
{
    if (action.status == ActionStatus::Failed && !action.reason.empty())
        return action.reason;
    return std::string(StatusText(action.status));
}

nlohmann::json PlanToJson(const Plan& plan, bool dryRun, RunOutcome outcome)
{
    nlohmann::json actions = nlohmann::json::array();
    for (const Action& action : plan.actions) {
        nlohmann::json item;
        item["kind"] = KindText(action.kind);
        if (action.kind == ActionKind::Move) {
            item["from"] = PortablePath(action.from);
            item["to"] = PortablePath(action.to);
        } else {
            item["path"] = PortablePath(action.to);
        }
        item["status"] = dryRun ? std::string(StatusText(action.status)) : ResultText(action);
        if (!action.reason.empty() && (dryRun || action.status != ActionStatus::Failed))
            item["reason"] = action.reason;
        actions.push_back(std::move(item));
    }
    const PlanSummary s = Summarise(plan.actions);
    nlohmann::json summary = {{"moves", s.moves}, {"missing", s.missing}, {"alreadyInPlace", s.inPlace},
                              {"conflicts", s.conflicts}, {"blocked", s.blocked}};
    if (dryRun) {
        summary["ready"] = s.ready;
    } else {
        summary["done"] = s.done;
        summary["failed"] = s.failed;
    }
    return {{"operation", OperationText(plan.operation)},
            {"dryRun", dryRun},
            {"project", plan.projectFolder},
            {"outcome", OutcomeText(outcome)},
            {"actions", std::move(actions)},
            {"summary", std::move(summary)}};
}

std::string DumpJson(const nlohmann::json& json)
{
    return json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace tavrin
