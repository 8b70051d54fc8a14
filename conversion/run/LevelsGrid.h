#pragma once

// A project's takes as a grid: one row per track (in the project file's
// order), one column per take of the song, that is per region folder, so
// that the files recorded together stand in one column whichever tracks
// hold them. Columns are in the natural order of their region folders
// ("2" before "10"); a track's second file bound for the same region folder
// opens a column of its own ("001 (2)"), and files whose name gives no region
// folder (an unsafe name) stand in the last columns ("?").

#include "LevelsRun.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavrin {

struct LevelsGrid {
    std::vector<std::string> columns; // "001", "001 (2)", "?"
    // cells[track][column]: the index of the take in report.tracks[track].takes,
    // or kNoTake where that track has none.
    std::vector<std::vector<std::size_t>> cells;

    static constexpr std::size_t kNoTake = static_cast<std::size_t>(-1);
};

LevelsGrid GridOf(const LevelsReport& report);

} // namespace tavrin
