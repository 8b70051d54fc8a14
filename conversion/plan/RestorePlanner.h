#pragma once

// The way back. Every name a conversion gives is derived from the project
// file, so the original layout can be planned from the project file alone,
// after a full, a partial (interrupted) or no conversion, with or without a
// log: each region file found under its converted name goes back into its
// track folder under its original name; track folders are made again as
// needed; region folders left empty are removed. A file the conversion did
// not move stays where it is. A converted name that several region files of
// the project share goes back only when exactly one of their original places
// is free.
//
// Its log: "Path = ", separator lines and "SubfolderName = " lines as in the
// conversion's; "FileNotFound :  \"<name>\"" for a region file at neither
// place; "NotRestored :  \"<converted>\" -> \"<original>\" (<reason>)" for a
// converted file that stays; "UnsafeName :  \"<name>\""; and "Folder not
// found (or not empty) : <folder>" for a region folder files were moved out
// of that could not be removed.

#include "ConfinedFolder.h"
#include "GroupPlanner.h"
#include "Plan.h"
#include "XmlDoc.h"

#include <memory>
#include <string>

namespace tavrin {

// Restore actions move `from` (the converted name) to `to` (the original).
Plan PlanRestore(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder* disk);

std::unique_ptr<GroupPlanner> RestoreGroups(const XmlDoc& doc, const std::string& projectFolder,
                                            platform::ConfinedFolder* disk);

} // namespace tavrin
