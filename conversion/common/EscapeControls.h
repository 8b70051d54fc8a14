#pragma once

// Control characters made visible, so that a name can never break one line
// of output into two: line feed, carriage return and tab as \n, \r and \t,
// every other control character (below U+0020, and DEL) as \x followed by two
// upper-case hexadecimal digits. Everything else is kept as it is.

#include <string>
#include <string_view>

namespace tavrin {

void AppendEscapedControls(std::string_view text, std::string& out);

std::string EscapeControls(std::string_view text);

} // namespace tavrin
