#pragma once

// An export as the programs run it: RunProject with the request's
// operation and destination set, its report returned.

#include "LogLines.h"
#include "ProjectRun.h"
#include "XmlDoc.h"

#include <string>

namespace tavrin::test {

inline RunReport RunExport(const XmlDoc& doc, const std::string& projectFile, const std::string& destination,
                           LogLines& log, RunRequest request = {})
{
    request.operation = Operation::Export;
    request.destination = destination;
    RunReport report;
    RunProject(doc, projectFile, request, log, report);
    return report;
}

} // namespace tavrin::test
