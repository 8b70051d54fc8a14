#pragma once

// A region folder's session as an Ardour 7 session file (.ardour, XML), in
// the shape Ardour 7.3 itself saves: the session's sample rate, a stereo
// master bus, and one audio track per track of the model, in its order,
// mono or with as many inputs as its file has channels, its outputs to the
// master bus. Each track's playlist holds one region: the whole file, at
// position 0. The files stay where they are: each is an external source
// named by its full path (Ardour reads a relative source path against its
// working folder, not the session's, so a relative path would not find
// the file when the session is opened by a double-click).
//
// Ardour wants every track name and every port name unique, and keeps a few
// names for its own ports: a name taken gets " (2)", " (3)", ... as the
// session's file names do (ArdourTrackNames).

#include "SessionModel.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::session {

std::string ArdourSessionText(const SessionModel& model, std::string_view sessionName);

// Why Ardour would not find the files of this session, or empty when it
// would find them all. Its sources name the files by their full paths as
// XML text: a path that is no valid UTF-8, or that holds a control
// character XML cannot hold (but tab, line feed and carriage return), would
// be written with U+FFFD in its place, a path no file has.
std::string ArdourUnloadableReason(const SessionModel& model);

inline constexpr const char* kArdourPathNotUtf8Reason =
    "a region file's full path is not valid UTF-8, and Ardour would not find the file by it";
inline constexpr const char* kArdourPathControlReason =
    "a region file's full path holds a control character an Ardour session cannot hold";

// The names the tracks get, in the model's order.
std::vector<std::string> ArdourTrackNames(const SessionModel& model);

// Ardour's time unit: 282240000 per second, a multiple of every common
// sample rate.
inline constexpr std::uint64_t kSuperclocksPerSecond = 282240000;

// `frames` at `sampleRate`, in superclocks (rounded to the nearest).
std::uint64_t Superclocks(std::uint64_t frames, std::uint32_t sampleRate);

// An attribute value: &, <, > and " as entities, tab, line feed and carriage
// return as character references; other control characters, DEL, U+FFFE and
// U+FFFF (which XML 1.0 cannot hold, but for DEL) and bytes that are no
// valid UTF-8 as U+FFFD.
std::string XmlAttributeText(std::string_view text);

} // namespace tavrin::session
