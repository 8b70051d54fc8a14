#pragma once

#include "LogLines.h"
#include "XmlDoc.h"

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

// Moves every region file listed in the project into one folder per region
// number under its new name, removes emptied track folders and logs each
// notable step. `projectFolder` ends with the directory separator; nothing
// outside it is touched, and no symbolic link inside it is followed. Before
// anything is moved every track is checked; a track number that does not fit
// throws tavrin::Error with nothing on disk touched, as does a project folder
// that cannot be opened. Names in log lines have their control characters
// escaped.
ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage, ConvertTally* tally = nullptr);

} // namespace tavrin
