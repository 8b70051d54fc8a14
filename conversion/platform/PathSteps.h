#pragma once

// The steps of a path relative to a ConfinedFolder, cut the way the host
// system walks it.

#include <string_view>
#include <vector>

namespace tavrin::platform {

// The characters that divide steps. Windows takes "/" for a separator as
// well as "\\": both divide steps there, so that every step the system will
// walk is looked at.
#ifdef _WIN32
inline constexpr std::string_view kStepSeparators = "\\/";
#else
inline constexpr std::string_view kStepSeparators = "/";
#endif

// The non-empty steps of `rel` into `steps` (empty steps, from doubled or
// trailing separators, are passed over); false when one of them is "." or
// "..".
bool SplitSteps(std::string_view rel, std::vector<std::string_view>& steps,
                std::string_view separators = kStepSeparators);

// `rel` without the separators it ends with.
std::string_view WithoutTrailingSeparators(std::string_view rel, std::string_view separators = kStepSeparators);

} // namespace tavrin::platform
