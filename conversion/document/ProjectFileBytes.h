#pragma once

// A project file is text. One whose first 64 KiB hold a NUL byte is plainly
// not (a recording picked by mistake) and is refused before the rest of it
// is read, whichever program opens it, in the form of a parse error: read
// and parsed whole, a large one took half a minute and gigabytes.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// How much of a project file is looked at before the rest is read.
inline constexpr std::size_t kTextCheckBytes = 64 * 1024;

// Throws tavrin::Error in the parse error's form, "In '<FileUri(fileName)>'
// (line L pos P): not a text file (NUL byte)", at the first NUL byte of
// `head`, the start of a file, unless the file is UTF-16, whose every ASCII
// character holds a NUL: the parser says what it makes of that.
void RefuseIfPlainlyNotText(std::string_view head, const std::string& fileName);

// The bytes of the project file at `path`, for showing before it is parsed.
// Throws tavrin::Error "Unable to open file \"%s\"" or "Unable to read file
// \"%s\"", or as RefuseIfPlainlyNotText once the first 64 KiB are read.
std::string ReadProjectFile(const std::string& path);

} // namespace tavrin
