#pragma once

// What the executor's run of a plan ends with, and the callback for the
// message a run shows. The run above reports how a run of a project file
// ended as a RunOutcome (run/ExitStatus.h).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin {

enum class ConvertOutcome {
    NoTrackList, // no REVAVProject or no TrackList: nothing was done
    Stopped,     // an old project (a track without channel name): nothing was moved
    Completed,
};

using MessageCallback = std::function<void(const std::string& text)>;

inline constexpr const char* kOldProjectMessage =
    "This is an old Tavrin Project, Channel Names are missing?The program cannon convert such Projects, please "
    "update Your Mixer Firmware !";

// How far a completed run got: the region files it was to convert (those
// whose names begin with "Region", of the tracks it handled) and how many of
// them stand at their converted names when it ends, moved by this run or
// found there from an earlier one.
struct ConvertTally {
    std::size_t listed = 0;
    std::size_t atTarget = 0;

    bool AllConverted() const { return atTarget == listed; }
};

} // namespace tavrin
