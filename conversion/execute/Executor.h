#pragma once

#include "RunOutcome.h"
#include "GroupPlanner.h"
#include "LogLines.h"
#include "Plan.h"
#include "RunLog.h"

#include <cstddef>
#include <functional>
#include <limits>
#include <vector>

namespace tavrin {

struct ExecuteOptions {
    MessageCallback showMessage; // the old-project message
    // Asked before each file: true stops the run there, between two files.
    std::function<bool()> stopRequested;
    // Stops after this many actions were carried out, as a killed run would.
    std::size_t stopAfter = std::numeric_limits<std::size_t>::max();
    // Told after each region file, with how many were handled so far.
    std::function<void(std::size_t files)> progress;
};

struct ExecuteResult {
    ConvertOutcome outcome = ConvertOutcome::NoTrackList;
    // The region files to put in place and how many stand there at the end.
    ConvertTally tally;
    std::size_t moved = 0;    // files this run moved
    bool interrupted = false; // stopped before the end
    PlanSummary moves;        // the moves taken, by final status
    LogCounts counts;         // the log's lines of each kind
    // Why the claim journal found first was left where it is (not ours);
    // empty when there was none or it was ours. Such a run ends kNotAll.
    std::string journalLeft;
    std::vector<std::string> leftovers; // the temporaries a stopped run left, removed
};

// Ends a run whose plan its checks stopped, as every operation ends it: a
// file without track list logs nothing; an old project logs its start and
// the track the check stopped at, then shows the message; a track number
// that does not fit logs the same, then throws tavrin::Error. False, doing
// nothing, for a plan that is Ready.
bool EndStoppedRun(const Plan& header, RunLog& log, const MessageCallback& showMessage);

// Carries out a plan on its project folder and writes the log lines. Each
// move is decided again against the disk when it is taken, by the rule the
// planner predicted it with (Decisions.h), and nothing is ever overwritten.
// A conversion plan gives the conversion's log lines; a restore plan the
// restore's (see RestorePlanner.h). An old project shows the message and
// gives Stopped; a number error throws tavrin::Error after its log lines, as
// does a project folder that cannot be opened. Each action of the plan is
// left with what happened to it: Done, or the status and reason that stopped
// it (as a prediction gives them; Failed when the system refused), and
// NotEmpty, NothingThere or NotNeeded for folders; actions not reached keep
// their planned status.
ExecuteResult Execute(Plan& plan, LogLines& log, const ExecuteOptions& options = {});

// The same, taking the plan group by group from the planner: for runs over
// projects too large to hold the whole plan.
ExecuteResult Execute(GroupPlanner& planner, LogLines& log, const ExecuteOptions& options = {});

} // namespace tavrin
