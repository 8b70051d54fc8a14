#pragma once

// How folder and file names are derived from what the project file says about
// a track and a region. Plain text functions without side effects.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

// The characters that may not stand in a file name.
inline constexpr std::string_view ForbiddenFileNameChars = "\"*/:<>?\\|";

// The ASCII digits 0-9 of the text, in their order.
std::string DigitsOnly(std::string_view text);

// The track number from a track's "Name": 0 when it holds no digit, else the
// value of its digits. Throws tavrin::Error "\"%s\" is an invalid integer"
// (with the digit text) when the value does not fit a signed 32-bit integer
// or the digit text is longer than 255 characters.
std::int32_t TrackNumber(std::string_view trackName);

// The decimal text of `number`, with "0" put in front up to `width` characters.
std::string ZeroPad(std::uint32_t number, std::size_t width);

// The track's folder name: its "Name" without spaces (U+0020), followed by
// the directory separator.
std::string TrackFolderName(std::string_view trackName);

// The region folder name of a region file name that begins with "Region": the
// digits just before its last four bytes, padded to three, followed by the
// directory separator (the separator alone when there are no such digits).
std::string RegionNumber(std::string_view fileName);

// The file name without its leading "Region".
std::string_view RegionSuffix(std::string_view fileName);

// The region file's new name: ZeroPad(track number, 2), a space, the channel
// name and the region suffix, made a valid file name.
std::string NewFileName(std::int32_t trackNumber, std::string_view channelName, std::string_view fileName);

// Every character of ForbiddenFileNameChars replaced by "-".
std::string MakeValidFileName(std::string_view text);

} // namespace tavrin
