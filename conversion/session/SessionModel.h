#pragma once

// What a DAW session of one region folder holds, as the session texts are
// made from it: the take's name, its sample rate and one track per region
// file, in the order the editor shows them. Plain data; the plan fills it
// from the project file and the files' headers.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::session {

struct SessionTrack {
    std::string name;     // as the track is to be named (the channel name)
    std::string fileName; // the region file's name in its region folder
    // The region file's full path, with the host's separators: Ardour finds
    // a file outside its session folder by its full path alone.
    std::string filePath;
    std::uint32_t channels = 1;
    std::uint32_t sampleRate = 0; // the file's own
    std::uint64_t frames = 0;     // the file's length in frames (at its own rate)

    bool operator==(const SessionTrack&) const = default;
};

struct SessionModel {
    std::string projectName; // the project file's name without its extension
    std::string region;      // the region folder's name ("001")
    std::uint32_t sampleRate = 0; // the session's: the rate of most of its files
    std::vector<SessionTrack> tracks;

    bool operator==(const SessionModel&) const = default;
};

// "<project name> <region>": how both formats name a region's session.
std::string SessionBaseName(const SessionModel& model);

} // namespace tavrin::session
