#pragma once

// What a stopped run of ours left in a folder and the next run clears
// (ConfinedFolder::RemoveLeftoverTemporaries): predicted for the dry run by
// the same rule, so that it names what the real run will remove.

#include "ConfinedFolder.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Appends to `names` (relative to `folder`) the entries of the folder `rel`
// that RemoveLeftoverTemporaries would remove: files with our temporary
// names, and folders with our temporary folder names that hold nothing but
// plain files. `spared` (relative to `folder`) is left out: a temporary a
// finished claim renames rather than removes.
void PredictLeftovers(platform::ConfinedFolder& folder, std::string_view rel, std::vector<std::string>& names,
                      std::string_view spared = {});

} // namespace tavrin
