#pragma once

// The one rule of an export's header repair: what the copy of a region file
// is made of when unfinished headers are to be repaired. The dry run
// predicts with it and the copy decides with it, each on the source as it
// finds it, so that both say the same of the same file.

#include "ConfinedFolder.h"
#include "Plan.h"

#include <cstdint>
#include <string>

namespace tavrin {

struct CopyRepair {
    HeaderFix fix;           // None: the copy is made as its source
    platform::CopyEdit edit; // Repaired: the copy is the source with this edit
};

// The repair of the copy of the file `rel` of `folder`, `size` bytes long
// as examined (audio::PlanHeaderRepair over it). Reads its first chunks only.
CopyRepair DecideCopyRepair(platform::ConfinedFolder& folder, const std::string& rel, std::uint64_t size);

} // namespace tavrin
