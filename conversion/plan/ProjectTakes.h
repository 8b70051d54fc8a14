#pragma once

// The takes of a project as a look at their audio finds them: each track of
// the track list with its number and channel name, and each of its region
// files where it stands now, as the conversion's plan finds it (in its track
// folder, or at its converted name once converted), with its audio facts and
// what stands out among the files of its region folder (RegionAudio).
// Changes nothing.

#include "ConfinedFolder.h"
#include "Plan.h"
#include "XmlDoc.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// Why a listed region file has no place to be read from.
inline constexpr const char* kTakeMissingReason = "not in its track folder nor at its converted name";
inline constexpr const char* kTakeUnreachableReason = "its name or its track's would lead out of the project folder";

struct TakeFile {
    std::string name;         // the region file's name as the project file gives it
    std::string regionFolder; // its region folder ("001" and the separator); empty for an unsafe name
    std::string rel;          // where it stands now, relative to the project folder; empty when nowhere
    std::string why;          // with no `rel`: why (kTakeMissingReason, kTakeUnreachableReason)
    std::optional<RegionAudio> audio; // its facts, when it is audio whose header was read
};

struct TrackTakes {
    std::int32_t number = 0;
    std::string channel;     // the track's channel name ("FriendlyName")
    std::vector<TakeFile> takes; // in the project file's order
};

struct ProjectTakes {
    PlanOutcome outcome = PlanOutcome::Ready;
    std::string error; // NumberError: the message
    std::vector<TrackTakes> tracks; // in the project file's order
};

// The takes of the project `doc` in `projectFolder` (absolute, with its
// separator), opened as `disk`.
ProjectTakes ListTakes(const XmlDoc& doc, const std::string& projectFolder, platform::ConfinedFolder& disk);

} // namespace tavrin
