#pragma once

// The levels of every take of one project file: what tavrin-convert's
// `levels` command calls. It finds the folder that really holds the project
// file, lists each track and each of its region files where it stands now
// (ListTakes), and reads each take's levels once (ReadTakeLevels), from the
// user's cache when it knows the file as it stands. Nothing is written in
// the project folder and no lock is taken: the cache lives in the user's
// cache folder.

#include "ExitStatus.h"
#include "LevelsCache.h"
#include "ProjectTakes.h"
#include "SessionPlanner.h"
#include "XmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct LevelsProgress {
    std::size_t takes = 0;      // takes done (read, found in the cache or not readable)
    std::size_t takesTotal = 0; // takes that stand somewhere
    std::uint64_t bytes = 0;    // of their files
    std::uint64_t bytesTotal = 0;
};

struct LevelsRequest {
    std::function<void(const LevelsProgress&)> progress; // as the takes are read
    std::function<bool()> stopRequested;                // true stops the run, within a take
    // The cache folder; empty: DefaultLevelsCacheFolder(). With `useCache`
    // false every take's audio is read and nothing is kept.
    std::string cacheFolder;
    bool useCache = true;
    std::uint64_t cacheLimit = kLevelsCacheLimit;
};

enum class TakeState {
    Read,       // its audio was read
    Cached,     // its levels came from the cache: no audio read
    Missing,    // not found (`why`)
    NotRead,    // found, but its levels could not be read (`why`)
    NotReached, // the run was stopped before (or while) it was read
};

// "read", "cached", "missing", "not read", "not reached".
std::string_view TakeStateText(TakeState state);

struct TakeReport {
    TakeFile file; // the region file, where it stands, its audio facts
    TakeState state = TakeState::NotReached;
    std::string why;
    audio::TakeLevels levels; // Read and Cached

    bool HasLevels() const { return state == TakeState::Read || state == TakeState::Cached; }
    // The loudest channel's peak and RMS (linear; 0 without levels).
    double Peak() const;
    double Rms() const;
    // What stands out, in the order the flags are told: every channel below
    // the silence threshold; clipped samples; a header left unfinished (the
    // recording cut short); another sample rate or length than its region
    // folder's.
    bool Silent() const { return HasLevels() && levels.silent; }
    bool Clipped() const;
    bool CutShort() const;
    bool OtherRate() const { return file.audio && file.audio->otherRate; }
    bool OtherLength() const { return file.audio && file.audio->otherLength; }
    double Seconds() const;
};

enum class TakeFlag { Silent, Clipped, CutShort, OtherRate, OtherLength };

// The flags that hold for a take, in the order above.
std::vector<TakeFlag> TakeFlags(const TakeReport& take);

// "silent", "clipped", "cut short", "other rate", "other length".
std::string_view TakeFlagWord(TakeFlag flag);

// The flags of a take in words: "silent", "clipped", "cut short", "other
// rate", "other length" (those that hold, in that order).
std::vector<std::string_view> TakeFlagWords(const TakeReport& take);

struct TrackLevels {
    std::int32_t number = 0;
    std::string channel;
    std::vector<TakeReport> takes;
};

struct LevelsReport {
    // 0 when every take's levels are known; 5 when some take is missing or
    // could not be read; 130 stopped; 3, 4 and 1 as for a conversion.
    int exitStatus = kError;
    RunOutcome outcome = RunOutcome::Failed;
    std::string message;       // why it stopped before the takes, when it did
    std::string projectFolder; // the folder that really holds the project file, with its separator
    std::vector<TrackLevels> tracks;
    std::size_t takes = 0;
    std::size_t read = 0;   // audio read
    std::size_t cached = 0; // from the cache
    std::size_t missing = 0;
    std::size_t notRead = 0;
    std::size_t notReached = 0;
    std::size_t flagged = 0; // takes with a flag
    // Why the cache could not be used (the takes were read without it).
    std::string cacheProblem;
};

// The silent tracks of a levels run, in track-number order (ties in the
// project file's order, as sessions order their tracks): those with a take
// and every take silent (TakeReport::Silent). A take whose levels are not
// known (missing, not read, not reached) keeps its track out of this list:
// nothing is judged silent that was not heard. Each with the files of its
// takes, where they stand: what session --skip-silent leaves out
// (PlanSessions).
std::vector<SkippedTrack> SilentTracks(const LevelsReport& report);

// Reads the levels of the takes of the project file `projectFile` (as the
// user named it), whose document is `doc`. Throws tavrin::Error as its
// parts do (a folder that cannot be opened).
void ReadProjectLevels(const XmlDoc& doc, const std::string& projectFile, const LevelsRequest& request,
                       LevelsReport& report);

// `levels --clear-cache`: removes the cache's entries from `folder` (empty:
// the default one). False, with the reason.
bool ClearLevelsCache(const std::string& folder, std::size_t& removed, std::string* reason);

} // namespace tavrin
