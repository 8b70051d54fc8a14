#pragma once

#include "Plan.h"

#include <vector>

namespace tavrin {

// A planner that hands out its plan one track-list child at a time, so that a
// run over a huge project never needs to hold the whole plan.
class GroupPlanner {
public:
    virtual ~GroupPlanner() = default;

    // The plan without groups and actions: its operation, folder, outcome.
    virtual const Plan& Header() const = 0;

    // Appends the next group's actions to `actions` and describes the group
    // (its begin and end are indexes into `actions`); false after the last.
    virtual bool Next(PlanGroup& group, std::vector<Action>& actions) = 0;

    // Appends the actions that come after every group.
    virtual void Finish(std::vector<Action>& actions) = 0;
};

// The whole plan, group after group.
Plan CollectPlan(GroupPlanner& planner);

} // namespace tavrin
