#pragma once

// Characters a terminal would act on made visible, so that a name can never
// break one line of output into two, move the cursor, or reorder what is
// shown around it:
// - line feed, carriage return and tab as \n, \r and \t;
// - every other C0 control character (below U+0020) and DEL as \x followed
//   by two upper-case hexadecimal digits (\x1B);
// - the C1 control characters (U+0080 to U+009F, which terminals take as
//   escape sequences: U+009B begins one) and the bidirectional overrides and
//   isolates (U+202A to U+202E, U+2066 to U+2069) as \u followed by the four
//   upper-case hexadecimal digits of their code point (\u009B, \u202E).
// Everything else is kept byte for byte: other characters, and bytes that
// are no valid UTF-8 (a lone 0x9B is no C1 character in UTF-8 text).

#include <string>
#include <string_view>

namespace tavrin {

void AppendEscapedControls(std::string_view text, std::string& out);

std::string EscapeControls(std::string_view text);

} // namespace tavrin
