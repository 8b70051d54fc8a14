#include "ConvertProject.h"

#include "ConversionPlanner.h"
#include "Executor.h"

namespace tavrin {

ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage, ConvertTally* tally)
{
    // Planned group by group without looking at the disk: the executor
    // checks every action when it takes it.
    const auto planner = ConversionGroups(doc, projectFolder, nullptr);
    ExecuteOptions options;
    options.showMessage = showMessage;
    const ExecuteResult result = Execute(*planner, log, options);
    if (tally)
        *tally = result.tally;
    return result.outcome;
}

} // namespace tavrin
