#pragma once

// A region folder's session as a REAPER project (.RPP): plain text in
// REAPER's published chunk format. The project's sample rate is the
// session's, with "use project sample rate" set; one <TRACK per track, in
// the model's order, named by the track's name, each holding one <ITEM at
// position 0 as long as its file (in seconds) whose <SOURCE WAVE names the
// file by its name alone: the project lies beside the files, and REAPER
// finds a relative FILE beside its project. A model ReaperUnloadableReason
// refuses is not to be written: its FILE would name no file.

#include "SessionModel.h"

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::session {

std::string ReaperSessionText(const SessionModel& model);

// One string token as REAPER reads it: always quoted, with the first of ",
// ' and ` that the text does not hold (REAPER has no escapes; a text that
// holds all three is quoted with ` and its own ` become '). Line breaks and
// other control characters become spaces: a token stays on its line.
std::string ReaperQuoted(std::string_view text);

// A file name as a FILE token with every byte kept: quoted as ReaperQuoted
// quotes, tabs and other control characters left in (REAPER's reader takes
// every byte of a quoted token up to its closing quote). Nothing when no
// token can hold the name: a line feed or carriage return ends REAPER's
// line, and a name holding all three quotes has no quote left.
std::optional<std::string> ReaperQuotedExactly(std::string_view text);

// Why REAPER would not find the files of this project, or empty when it
// would find them all: a file name ReaperQuotedExactly cannot hold.
std::string ReaperUnloadableReason(const SessionModel& model);

inline constexpr const char* kReaperLineBreakReason =
    "a region file's name holds a line break, which a REAPER project cannot hold";
inline constexpr const char* kReaperQuotesReason =
    "a region file's name holds all three of \", ' and `, which a REAPER project cannot hold";

// A length in seconds as the shortest decimal text that reads back as the
// same double, whatever the locale ("1.5", "0.020833333333333332").
std::string ReaperSeconds(double seconds);

} // namespace tavrin::session
