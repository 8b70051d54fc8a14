// The names of our temporary files: made and recognised in this one place.

#include "TemporaryNames.h"

#include <cstdio>
#include <random>

namespace tavrin::platform {

namespace {

// A 64-bit random number fills exactly 16 hexadecimal digits; the width in MakeTemporaryName's
// format must match.
constexpr std::size_t kRandomDigits = 16;

const char* PrefixOf(TemporaryKind kind)
{
    switch (kind) {
    case TemporaryKind::Copy: return kCopyTempPrefix;
    case TemporaryKind::Folder: return kFolderTempPrefix;
    case TemporaryKind::NewFile: break;
    }
    return kTempPrefix;
}

bool HasTemporaryName(std::string_view name, TemporaryKind kind)
{
    const std::string_view prefix = PrefixOf(kind);
    const std::string_view suffix = kTempSuffix;
    // The exact length keeps the kinds apart, since a copy's name also starts with the plain
    // prefix. It also ensures that the middle part below is fully there.
    if (name.size() != prefix.size() + kRandomDigits + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view middle = name.substr(prefix.size(), kRandomDigits);
    return middle.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

} // namespace

std::string MakeTemporaryName(TemporaryKind kind)
{
    static std::mt19937_64 random {std::random_device {}()};
    char middle[kRandomDigits + 1];
    // Zero padding keeps the length fixed: 255 becomes "00000000000000ff". Unpadded,
    // HasTemporaryName would reject it.
    std::snprintf(middle, sizeof middle, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(PrefixOf(kind)) + middle + kTempSuffix;
}

bool IsTemporaryName(std::string_view name)
{
    // Folder names are left out, so callers that clear files do not match them.
    return HasTemporaryName(name, TemporaryKind::Copy) || HasTemporaryName(name, TemporaryKind::NewFile);
}

bool IsTemporaryFolderName(std::string_view name)
{
    return HasTemporaryName(name, TemporaryKind::Folder);
}

} // namespace tavrin::platform
