#pragma once

// Text written into XML documents of our own making (ASC MHL generations,
// DAW sessions, the gig sheet): UTF-8 read one sequence at a time, which
// characters XML 1.0 can hold, and the escape of character data.

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The length of the UTF-8 sequence that `text` begins with, and the code
// point it encodes in `code`; 0 when it begins with none (empty, overlong,
// a surrogate, beyond U+10FFFF, cut short).
std::size_t Utf8Sequence(std::string_view text, char32_t& code);

// Whether XML 1.0 can hold the character `code`: tab, newline, carriage
// return and every character from U+0020 on but the surrogates, U+FFFE and
// U+FFFF.
bool XmlCanHold(char32_t code);

// `text` as XML character data, in content or in a double-quoted attribute:
// &, <, > and " escaped, tab, newline and carriage return as character
// references (an attribute's value keeps them that way). Each byte that
// begins no valid UTF-8 sequence, and each character XML cannot hold, is
// written as `replacement`.
std::string XmlEscaped(std::string_view text, std::string_view replacement);

} // namespace tavrin
