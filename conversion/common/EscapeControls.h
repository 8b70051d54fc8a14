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

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrin {

namespace escape_detail {

// Whether the byte may begin something escaped: a C0 control, DEL, or the
// lead byte of a C1 control (0xC2) or of an override or isolate (0xE2).
constexpr bool MayBeginEscape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == 0xC2 || c == 0xE2;
}

// The same for the eight bytes of `word` at once: whether any of them may.
// Exact, so that a word it passes over holds no such byte.
constexpr bool AnyMayBeginEscape(std::uint64_t word)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    auto anyZero = [](std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; };
    const std::uint64_t anyBelowSpace = (word - kOnes * 0x20) & ~word & kHighBits;
    return (anyBelowSpace | anyZero(word ^ (kOnes * 0x7F)) | anyZero(word ^ (kOnes * 0xC2)) |
            anyZero(word ^ (kOnes * 0xE2))) != 0;
}

// Fewer than eight bytes in one word for AnyMayBeginEscape: some of them
// twice, spaces (never escaped) for the rest. Loaded whole, without a loop.
inline std::uint64_t TailWord(const char* tail, std::size_t count)
{
    constexpr std::uint64_t kSpaces = 0x2020202020202020u;
    if (count >= 4) {
        std::uint32_t first, last;
        std::memcpy(&first, tail, sizeof first);
        std::memcpy(&last, tail + count - 4, sizeof last);
        return first | std::uint64_t{last} << 32;
    }
    if (count >= 2) {
        std::uint16_t first, last;
        std::memcpy(&first, tail, sizeof first);
        std::memcpy(&last, tail + count - 2, sizeof last);
        return (kSpaces & ~std::uint64_t{0xFFFFFFFF}) | first | std::uint64_t{last} << 16;
    }
    return count == 1 ? (kSpaces & ~std::uint64_t{0xFF}) | static_cast<unsigned char>(tail[0]) : kSpaces;
}

// The first byte from `i` on that may begin something escaped; the text's
// size when there is none. Names and values are mostly plain: they are
// passed over eight bytes at a time, the few left over at once, and looked
// at byte by byte only where something may begin.
inline std::size_t NextEscapeCandidate(std::string_view text, std::size_t i)
{
    const char* data = text.data();
    for (; i + sizeof(std::uint64_t) <= text.size(); i += sizeof(std::uint64_t)) {
        std::uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        if (AnyMayBeginEscape(word))
            break;
    }
    if (i + sizeof(std::uint64_t) > text.size() && !AnyMayBeginEscape(TailWord(data + i, text.size() - i)))
        return text.size();
    for (; i < text.size(); ++i)
        if (MayBeginEscape(static_cast<unsigned char>(data[i])))
            return i;
    return text.size();
}

// EscapedControlsSize from the first byte that may begin something escaped.
std::size_t EscapedSizeFrom(std::string_view text, std::size_t candidate);

} // namespace escape_detail

void AppendEscapedControls(std::string_view text, std::string& out);

// The size of what AppendEscapedControls appends for `text`, without making
// it: a fraction of the cost of escaping, a plain text's (the most) looked
// at here without a call.
inline std::size_t EscapedControlsSize(std::string_view text)
{
    const std::size_t candidate = escape_detail::NextEscapeCandidate(text, 0);
    return candidate == text.size() ? text.size() : escape_detail::EscapedSizeFrom(text, candidate);
}

std::string EscapeControls(std::string_view text);

// Where escaping replaces anything in `text`: from the first byte it
// replaces to the byte after the last; begin == end when it replaces
// nothing. A part of `text` that lies outside holds nothing escaping
// replaces, also escaped alone: what escaping replaces in a part alone, it
// replaces at the same place in the whole.
struct EscapedSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};
EscapedSpan FindEscapedSpan(std::string_view text);

} // namespace tavrin
