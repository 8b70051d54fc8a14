#pragma once

// What a run (a conversion, a restore, an export) ends with, the callback
// for the message it shows, and how the log lines begin that tell of a
// region file left behind: shared by the executor, the exporter and the
// programs above them.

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

// How the log lines begin that tell of a listed region file left where it
// was: a move that failed, or a name (of a region, or of a whole track) that
// would lead out of the project folder.
inline constexpr std::string_view kNotMovedLine = "NotMoved :  \"";
inline constexpr std::string_view kUnsafeNameLine = "UnsafeName :  \"";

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
