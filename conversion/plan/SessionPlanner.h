#pragma once

// Which DAW sessions a converted project gets, and what they hold: one
// session per region folder, of the region files found at their converted
// names. Which files those are comes from the conversion's own plan
// (PlanConversion, read-only): a move whose status is AlreadyInPlace is a
// file converted before, on the card or in an exported copy; a region file
// still in its track folder (any other status but MissingSource) is in no
// session. Each file's sample rate, channels and length come from its
// header (the audio layer); a file that is no audio we can read is left
// out. The session runs at the rate most of its files have (a tie: the
// rate of the first of them in track order); the files at another rate
// stay in it and are noted. Tracks go in track-number order, ties in the
// project file's order, each named by its channel name (a name of spaces
// alone: the file's name without extension). A session its DAW would not
// load as written (a file it would not find by the name the session can
// hold) is planned not to be written, with the reason, for the dry run and
// the run alike; the files with unfinished headers are noted per take.
// Tracks the caller asks to leave out (session --skip-silent: the run layer
// finds them silent by their levels) are in no session: their files are
// left out here, the one place that decides what a session holds, and the
// plan names those tracks that had a file to leave out.

#include "ConfinedFolder.h"
#include "Plan.h"
#include "SessionModel.h"
#include "XmlDoc.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// The formats a run writes.
struct SessionFormats {
    bool reaper = false;
    bool ardour = false;

    bool Any() const { return reaper || ardour; }
    static SessionFormats All() { return {true, true}; }
};

// A region file at its converted name that a session leaves out (not
// audio) or runs at another rate than it has.
struct SessionFileNote {
    std::string file; // relative to the folder: "001/01 Kick_1.wav"
    std::string why;  // why it is left out; for another rate, "44100 Hz; the session runs at 48000 Hz"
    std::uint32_t sampleRate = 0;
};

// A take whose session holds region files with unfinished headers (the
// card pulled before the recorder finished them): a DAW loads them short or
// empty, where a copy with repaired headers loads whole.
struct UnfinishedTake {
    std::string regionFolder; // "001/"
    std::vector<std::string> files; // relative to the folder, in track order
};

// A track left out of every session (SkippedTracks): its number, channel
// name and the region files that would have been in a session.
struct SkippedTrack {
    std::int32_t number = 0;
    std::string channel;
    std::vector<std::string> files; // relative to the folder, where they stand
};

struct PlannedSession {
    std::string regionFolder; // relative, with its separator: "001/"
    session::SessionModel model;
    // Why a run does not write the session of a format, or empty when it
    // does: the DAW would not find the files by the names the session can
    // hold (ReaperUnloadableReason, ArdourUnloadableReason).
    std::string reaperUnloadable;
    std::string ardourUnloadable;
    // The names a run would give the sessions now (the first not taken):
    // relative to the folder, "001/DemoSong 001.RPP" and
    // "001/DemoSong 001 (Ardour)/DemoSong 001 (Ardour).ardour".
    std::string reaperFile;
    std::string ardourFile;
    // Why a session cannot be written, decided here for the dry run and the
    // real run alike (a name longer than the file system holds); empty when
    // it can.
    std::string reaperRefused;
    std::string ardourRefused;
};

struct SessionPlan {
    PlanOutcome outcome = PlanOutcome::Ready;
    std::string error;  // NumberError: the message
    std::string folder; // absolute, with its separator
    // In the order of the region folders' numbers.
    std::vector<PlannedSession> sessions;
    std::size_t converted = 0; // region files found at their converted names
    std::size_t inSessions = 0;
    // Region files still at their place in the track folder (the move's
    // `from`), in the project's order.
    std::vector<std::string> notConverted;
    std::size_t missing = 0; // listed, and at neither place
    std::vector<SessionFileNote> notAudio;
    std::vector<SessionFileNote> otherRate;
    std::vector<UnfinishedTake> unfinished; // in the sessions' order
    // The tracks asked to be left out (`skip` of PlanSessions) that had a
    // file at its converted name, in the order asked, each with the files
    // left out of the sessions (not counted in `inSessions`).
    std::vector<SkippedTrack> skipped;
};

// The sessions of the project `doc` whose project file is named
// `projectFileName` (its extension is left off the sessions' names), in
// the folder `folder` as `disk` shows it, leaving out the region files of
// the tracks of `skip` (their `files`, relative to the folder: where the
// region files stand). A session left with no track is not planned.
// Changes nothing.
SessionPlan PlanSessions(const XmlDoc& doc, const std::string& projectFileName, const std::string& folder,
                         platform::ConfinedFolder& disk, const std::vector<SkippedTrack>& skip = {});

// The name a project's sessions carry: the project file's name without its
// extension ("DemoSong.xml" -> "DemoSong").
std::string SessionProjectName(const std::string& projectFileName);

// Why a session leaves a file out when its header says it is none we can
// read: "not an audio file", "audio header unreadable".
inline constexpr const char* kNotAudioReason = "not an audio file";
inline constexpr const char* kUnreadableHeaderReason = "audio header unreadable";

} // namespace tavrin
