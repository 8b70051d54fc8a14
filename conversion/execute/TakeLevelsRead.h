#pragma once

// One take's levels, from the cache when a valid entry knows the file as it
// stands, else read from its audio once (and then kept in the cache, unless
// the file changed while it was read).

#include "ConfinedFolder.h"
#include "Levels.h"
#include "LevelsCache.h"

#include <cstdint>
#include <string>

namespace tavrin {

struct TakeLevelsRead {
    audio::LevelsStatus status = audio::LevelsStatus::NotRead;
    std::string why;          // NotRead: why
    audio::TakeLevels levels; // Read: the levels
    bool fromCache = false;   // Read: found in the cache, no audio read
    std::uint64_t bytes = 0;  // the file's size
};

// The levels of the file `rel` of `folder`. `cache` may be closed: then the
// audio is always read. `options.progress` is called as ReadLevels calls it.
TakeLevelsRead ReadTakeLevels(platform::ConfinedFolder& folder, const std::string& rel, LevelsCache& cache,
                              const audio::LevelsOptions& options);

} // namespace tavrin
