/*
 * Gives plan values their texts, counts and paths, and gathers a GroupPlanner's output into one
 * Plan. CollectPlan puts the groups' actions first, records where they end in cleanupBegin and
 * lets the planner append the rest. RegionFileEnd and ProjectFileCopy depend on that order.
 * Summarise runs Tally over the leading actions, so its `end` decides whether only the groups'
 * part is counted.
 */
#include "Plan.h"

#include "Files.h"
#include "GroupPlanner.h"

#include <algorithm>

namespace tavrin {

std::string_view StatusText(ActionStatus status)
{
    switch (status) {
    case ActionStatus::Ready: return "ready";
    case ActionStatus::MissingSource: return "missing";
    case ActionStatus::AlreadyInPlace: return "already in place";
    case ActionStatus::TargetTaken: return "target taken";
    case ActionStatus::UnsafeName: return "unsafe name";
    case ActionStatus::FolderBlocked: return "folder blocked by a file";
    case ActionStatus::FolderIsLink: return "folder is a symbolic link";
    case ActionStatus::CannotExamine: return "cannot examine";
    case ActionStatus::NameTooLong: return "name too long";
    case ActionStatus::Ambiguous: return "ambiguous";
    case ActionStatus::NotEmpty: return "not empty";
    case ActionStatus::NothingThere: return "nothing there";
    case ActionStatus::Done: return "done";
    case ActionStatus::Failed: return "failed";
    case ActionStatus::NotNeeded: return "not needed";
    }
    // Reached only by a value that is none of the enumerators. The switch has no default, so a
    // compiler can warn when a new status has no text.
    return "?";
}

std::string_view OperationText(Operation operation)
{
    switch (operation) {
    case Operation::Convert: return "convert";
    case Operation::Restore: return "restore";
    case Operation::Export: return "export";
    }
    return "convert";
}

std::string_view KindText(ActionKind kind)
{
    switch (kind) {
    case ActionKind::MakeFolder: return "mkdir";
    case ActionKind::Move: return "move";
    case ActionKind::RemoveFolder: return "rmdir";
    case ActionKind::CopyProjectFile: return "copy project file";
    }
    return "?";
}

void Tally(PlanSummary& summary, const Action& action)
{
    if (action.kind != ActionKind::Move)
        return;
    ++summary.moves;
    // Each status falls into exactly one of these counts, so together they add up to `moves`. A
    // new status needs a place here to keep that true.
    switch (action.status) {
    case ActionStatus::Ready: ++summary.ready; break;
    case ActionStatus::MissingSource: ++summary.missing; break;
    case ActionStatus::AlreadyInPlace: ++summary.inPlace; break;
    case ActionStatus::TargetTaken:
    case ActionStatus::Ambiguous: ++summary.conflicts; break;
    case ActionStatus::Done: ++summary.done; break;
    case ActionStatus::Failed: ++summary.failed; break;
    case ActionStatus::UnsafeName:
    case ActionStatus::FolderBlocked:
    case ActionStatus::FolderIsLink:
    case ActionStatus::CannotExamine:
    case ActionStatus::NameTooLong:
    case ActionStatus::NotEmpty:
    case ActionStatus::NothingThere:
    case ActionStatus::NotNeeded: ++summary.blocked; break;
    }
    // A header fix counts only for a copy that will be or was made: one that ended as Failed or
    // TargetTaken adds nothing, even if its header was marked Repaired. The comparisons add 0 or
    // 1.
    if (action.status == ActionStatus::Ready || action.status == ActionStatus::Done) {
        summary.repaired += action.header.kind == HeaderFix::Kind::Repaired;
        summary.notRepaired += action.header.kind == HeaderFix::Kind::NotRepaired;
    }
}

std::string DataSizeChange(const HeaderFix& fix)
{
    return "data size " + std::to_string(fix.statedDataSize) + " -> " + std::to_string(fix.dataSize) + " bytes";
}

std::string CannotRepair(const HeaderFix& fix)
{
    return "cannot repair: " + fix.why;
}

PlanSummary Summarise(const std::vector<Action>& actions, std::size_t end)
{
    PlanSummary summary;
    // The default `end` is the largest size_t, so the size is the bound then; an `end` past the
    // last action is cut the same way.
    for (std::size_t i = 0; i < actions.size() && i < end; ++i)
        Tally(summary, actions[i]);
    return summary;
}

Plan CollectPlan(GroupPlanner& planner)
{
    Plan plan = planner.Header();
    PlanGroup group;
    // The same `group` is passed each time and is moved from after each round, so Next has to set
    // all its fields: the flags and indexes of the group before are still in it.
    while (planner.Next(group, plan.actions))
        plan.groups.push_back(std::move(group));
    // Taken after the last group and before Finish. If the groups append 7 actions and Finish 2,
    // this is 7 and the plan holds 9.
    plan.cleanupBegin = plan.actions.size();
    planner.Finish(plan.actions);
    return plan;
}

std::size_t RegionFileEnd(const Plan& plan)
{
    return std::min(plan.cleanupBegin, plan.actions.size());
}

const Action* ProjectFileCopy(const Plan& plan)
{
    if (plan.actions.empty() || plan.actions.back().kind != ActionKind::CopyProjectFile)
        return nullptr;
    return &plan.actions.back();
}

std::string FolderOf(const std::string& rel)
{
    // "A/B/x.wav" gives "A/B/" with '/' as separator; a path that already ends with the separator
    // comes back whole.
    const auto end = rel.rfind(platform::kSeparator);
    return end == std::string::npos ? std::string() : rel.substr(0, end + 1);
}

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

} // namespace tavrin
