#pragma once

#include "LogLines.h"
#include "XmlDoc.h"

#include <functional>
#include <string>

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

// Moves every region file listed in the project into one folder per region
// number under its new name, removes emptied track folders and logs each
// notable step. `projectFolder` ends with the directory separator. Before
// anything is moved every track is checked; a track number that does not fit
// throws tavrin::Error with nothing on disk touched.
ConvertOutcome ConvertProject(const XmlDoc& doc, const std::string& projectFolder, LogLines& log,
                              const MessageCallback& showMessage);

} // namespace tavrin
