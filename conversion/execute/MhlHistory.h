#pragma once

// The ASC MHL history in the export folder's ascmhl/ (ChecksumFiles.h):
// judged before anything is added to it, and added to by one generation.

#include "ConfinedFolder.h"
#include "MhlText.h"

#include <string>
#include <vector>

namespace tavrin {

// What stands in ascmhl/, as far as adding a generation goes.
struct MhlHistory {
    bool ours = false;                  // nothing there, or a chain this module can add to
    std::string reason;                 // why not, when not
    bool exists = false;                // ascmhl/ stands as a folder
    std::vector<MhlChainEntry> entries; // the chain's generations, each proven by its file
};

// Judges ascmhl/ without changing anything. It is ours to add to when it is
// missing, empty but for temporaries of ours, or holds a chain that parses,
// whose entries are numbered 1, 2, ..., each naming a regular file directly
// in ascmhl/ (not a link) whose C4 ID is the one the chain gives, and no
// file yet holds the next generation's number.
MhlHistory JudgeMhlHistory(platform::ConfinedFolder& out);

// Adds a generation listing `hashes` (at least one) to the history judged
// ours, and rewrites the chain to name it too. Returns the generation's
// path ("ascmhl/0001_….mhl"), or empty with `reason`: nothing is then left
// of the attempt (a generation written whose chain could not be rewritten
// is removed again).
std::string AddMhlGeneration(platform::ConfinedFolder& out, const MhlHistory& history,
                             const std::vector<MhlHash>& hashes, const ChecksumRun& run, std::string& reason);

} // namespace tavrin
