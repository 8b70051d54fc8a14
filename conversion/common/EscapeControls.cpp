#include "EscapeControls.h"

namespace tavrin {

using escape_detail::NextEscapeCandidate;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// The sizes of the escapes: "\u" and four digits, "\x" and two, "\n".
constexpr std::size_t kCodePointEscapeSize = 6;
constexpr std::size_t kHexEscapeSize = 4;
constexpr std::size_t kLetterEscapeSize = 2;

unsigned char Byte(std::string_view text, std::size_t i)
{
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
}

// The length of the UTF-8 sequence at `i` when it encodes a C1 control,
// a bidirectional override or an isolate, 0 otherwise; `codePoint` is set
// to what it encodes. The sequences looked for are complete in themselves:
// whatever stands before them, a terminal decoding UTF-8 reads them so.
std::size_t UnsafeSequence(std::string_view text, std::size_t i, unsigned& codePoint)
{
    const unsigned char lead = Byte(text, i);
    if (lead == 0xC2) {
        const unsigned char next = Byte(text, i + 1);
        if (next >= 0x80 && next <= 0x9F) {
            codePoint = next; // U+0080 .. U+009F: C2 80 .. C2 9F
            return 2;
        }
        return 0;
    }
    if (lead == 0xE2) {
        const unsigned char second = Byte(text, i + 1), third = Byte(text, i + 2);
        // U+202A .. U+202E: E2 80 AA .. E2 80 AE; U+2066 .. U+2069: E2 81 A6 .. E2 81 A9.
        if ((second == 0x80 && third >= 0xAA && third <= 0xAE) || (second == 0x81 && third >= 0xA6 && third <= 0xA9)) {
            codePoint = 0x2000u | ((second & 0x3Fu) << 6) | (third & 0x3Fu);
            return 3;
        }
    }
    return 0;
}

// The letter of a C0 control's two-character escape (\n, \r, \t); 0 for a
// control escaped as \x and two digits.
char ShortEscape(unsigned char c)
{
    switch (c) {
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return 0;
    }
}

} // namespace

namespace {

// Calls `visit(i, length, code)` for each sequence of `text` that is
// escaped, from the candidate `first` on: a C0 control or DEL (`length` 1,
// `code` the byte) or a UTF-8 sequence UnsafeSequence finds (`code` the code
// point). The one walk behind the escape, its size and its span.
template <typename Visit>
void ForEachEscaped(std::string_view text, std::size_t first, const Visit& visit)
{
    for (std::size_t i = first; i < text.size(); i = NextEscapeCandidate(text, i)) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        unsigned code = c;
        const std::size_t length = c >= 0x80 ? UnsafeSequence(text, i, code) : 1;
        if (length == 0) {
            ++i;
            continue;
        }
        visit(i, length, code);
        i += length;
    }
}

} // namespace

void AppendEscapedControls(std::string_view text, std::string& out)
{
    std::size_t run = 0; // start of the characters not yet copied
    ForEachEscaped(text, NextEscapeCandidate(text, 0), [&](std::size_t i, std::size_t length, unsigned code) {
        out.append(text.data() + run, i - run);
        run = i + length;
        if (length > 1) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += kHex[(code >> shift) & 0xF];
        } else if (const char letter = ShortEscape(static_cast<unsigned char>(code))) {
            out += '\\';
            out += letter;
        } else {
            out += "\\x";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        }
    });
    out.append(text.data() + run, text.size() - run);
}

std::size_t escape_detail::EscapedSizeFrom(std::string_view text, std::size_t candidate)
{
    std::size_t size = text.size();
    ForEachEscaped(text, candidate, [&](std::size_t, std::size_t length, unsigned code) {
        if (length > 1)
            size += kCodePointEscapeSize - length;
        else
            size += (ShortEscape(static_cast<unsigned char>(code)) ? kLetterEscapeSize : kHexEscapeSize) - 1;
    });
    return size;
}

EscapedSpan FindEscapedSpan(std::string_view text)
{
    EscapedSpan span;
    bool found = false;
    ForEachEscaped(text, NextEscapeCandidate(text, 0), [&](std::size_t i, std::size_t length, unsigned) {
        if (!found)
            span.begin = i;
        found = true;
        span.end = i + length;
    });
    return span;
}

std::string EscapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedControls(text, out);
    return out;
}

} // namespace tavrin
