#pragma once

// The texts the checksum files hold of a copy: its path as both files name
// it, and the checksum file's line (ChecksumFiles.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The path of a copy (relative to the export folder, host separators) with
// "/" between steps, as both files name it; none, with why, for a path that
// does not name a file inside the folder (empty, absolute, with an empty,
// "." or ".." step). On POSIX systems a backslash is part of a name.
std::optional<std::string> ListedPath(std::string_view hostPath, std::string& why);

// The 16 lower-case hexadecimal digits of a 64-bit hash, most significant
// first: how xxhsum and ASC MHL write an XXH3-64.
std::string HashDigits(std::uint64_t hash);

// Why xxhsum could not read a line naming `path`; empty when it can. Its
// lines are "XXH3 (<path>) = <digits>" read up to the newline, the path
// taken between the first "(" and the last ") = ", byte for byte (xxhsum
// 0.8.1 escapes nothing): only a newline in a name breaks a line (and a
// NUL, which no file name holds, would end it).
std::string_view XxhsumCannotName(std::string_view path);

// The checksum file's line for one copy, with its newline.
std::string XxhsumLine(std::string_view path, std::uint64_t xxh3);

} // namespace tavrin
