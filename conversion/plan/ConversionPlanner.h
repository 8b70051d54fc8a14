#pragma once

#include "ConfinedFolder.h"
#include "GroupPlanner.h"
#include "Plan.h"
#include "XmlDoc.h"

#include <memory>
#include <string>

namespace tavrin {

// Plans the conversion of a project folder: every region file the project
// lists moves into the folder of its region number under its new name, and
// each track folder is removed once empty. The actions come in the order a
// run takes them. With `disk` the planner looks at the folder (changing
// nothing) and predicts each action's status; without it every action is
// left Ready, which is all an executor needs.
Plan PlanConversion(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk);

// The same plan, group by group. The document (and the disk) must outlive it.
std::unique_ptr<GroupPlanner> ConversionGroups(const XmlDoc& doc, const std::string& projectFolder,
                                               platform::ConfinedFolder* disk);

} // namespace tavrin
