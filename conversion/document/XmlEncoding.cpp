/*
 * Works out from a file's first bytes how the rest is encoded, and converts and measures text once
 * that is known. DetectInputEncoding looks for UTF-16 byte order marks, then for NUL bytes, and
 * only then lets FindDeclaredEncoding read the XML declaration. It ends in either a raw form for
 * the parser or a refusal with its column. That raw form later tells RawToUtf8 how to read markup,
 * which it re-encodes through AppendUtf8. No state is kept between calls, and the UTF-8 helpers do
 * not validate their input.
 */
#include "XmlEncoding.h"

#include "Error.h"

namespace tavrin::xml {

std::uint64_t CountCharacters(std::string_view s)
{
    std::uint64_t n = 0;
    // Continuation bytes have the form 10xxxxxx, so counting the others counts characters: C3 A9
    // gives 1.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool IsXmlSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAscii(std::string_view s)
{
    // The bytes must be unsigned: where char is signed, no value would reach 0x80. Empty text
    // counts as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80)
            return false;
    return true;
}

std::size_t Utf16Length(std::string_view s)
{
    std::size_t n = 0;
    // For well-formed text this equals ToUtf16(s).size() without building the string. The lead
    // byte of F0 9F 98 80 passes both tests, giving 2.
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80)
            ++n;
        if (c >= 0xF0)
            ++n; // a character outside the BMP takes a surrogate pair
    }
    return n;
}

std::u16string ToUtf16(std::string_view s)
{
    std::u16string out;
    // Enough for well-formed text: one to three bytes become one unit, four bytes become two.
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        char32_t cp;
        std::size_t extra;
        // The lead byte alone decides the length. A stray continuation byte (0x80 to 0xBF) would
        // land in the two-byte case, hence the need for well-formed input.
        if (c < 0x80) {
            cp = c;
            extra = 0;
        } else if (c < 0xE0) {
            cp = c & 0x1F;
            extra = 1;
        } else if (c < 0xF0) {
            cp = c & 0x0F;
            extra = 2;
        } else {
            cp = c & 0x07;
            extra = 3;
        }
        ++i;
        // The bound on i keeps a sequence cut off at the end from reading past the text.
        for (std::size_t k = 0; k < extra && i < s.size(); ++k, ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600: its upper ten bits 0x3D give D83D, its lower ten 0x200 give
            // DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // Only A to Z are folded, independent of the locale; bytes outside ASCII must match exactly.
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

bool IsLatin1Name(std::string_view name)
{
    static constexpr std::string_view kNames[] = {"ISO-8859-1", "ISO_8859-1", "latin1",      "iso-ir-100", "l1",
                                                  "IBM819",     "CP819",      "csISOLatin1", "ISO8859-1"};
    for (auto n : kNames)
        if (EqualsIgnoreCase(name, n))
            return true;
    return false;
}

void AppendUtf8(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 splits into 3 and 0x29, which makes C3 A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string RawToUtf8(std::string_view raw, RawForm form)
{
    std::string out;
    switch (form) {
    case RawForm::Utf8:
        return std::string(raw);
    case RawForm::Latin1:
        // A Latin-1 byte is its own code point. Reading it as unsigned keeps 0xE9 from being
        // sign-extended into a huge value.
        for (unsigned char c : raw)
            AppendUtf8(c, out);
        return out;
    case RawForm::Utf16LE:
    case RawForm::Utf16BE: {
        const bool little = form == RawForm::Utf16LE;
        // Takes a byte offset, not a unit index, and reads two bytes, so i + 1 must lie inside
        // `raw`.
        auto unitAt = [&](std::size_t i) {
            const auto lo = static_cast<unsigned char>(raw[little ? i : i + 1]);
            const auto hi = static_cast<unsigned char>(raw[little ? i + 1 : i]);
            return static_cast<char32_t>(hi << 8 | lo);
        };
        for (std::size_t i = 0; i + 1 < raw.size(); i += 2) {
            char32_t cp = unitAt(i);
            // The pair's second unit ends at i + 3, so it is looked at only when all of it is
            // there.
            if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < raw.size()) {
                const char32_t low = unitAt(i + 2);
                if (low >= 0xDC00 && low < 0xE000) {
                    // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of
                    // 2 then skips the low half.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 2;
                }
            }
            AppendUtf8(cp, out);
        }
        return out;
    }
    }
    return out;
}

DeclaredEncoding FindDeclaredEncoding(std::string_view head)
{
    DeclaredEncoding found;
    // The mark is cut off before anything is measured, so the reported column does not count it.
    std::size_t bom = head.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    std::string_view s = head.substr(bom);
    // The space after the name tells a declaration from an instruction such as "<?xml-stylesheet".
    if (s.size() < 6 || s.substr(0, 5) != "<?xml" || !IsXmlSpace(s[5]))
        return found;
    const std::size_t end = s.find("?>");
    if (end == std::string_view::npos)
        return found;
    const std::string_view decl = s.substr(0, end);
    std::size_t pos = 5;
    // Each round takes one name="value" pair. Anything malformed ends the search as if no encoding
    // were declared, as does whitespace before the closing "?>".
    while (pos < decl.size()) {
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        const std::size_t nameStart = pos;
        while (pos < decl.size() && !IsXmlSpace(decl[pos]) && decl[pos] != '=')
            ++pos;
        const std::string_view pseudo = decl.substr(nameStart, pos - nameStart);
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        if (pos >= decl.size() || decl[pos] != '=')
            return found;
        ++pos;
        while (pos < decl.size() && IsXmlSpace(decl[pos]))
            ++pos;
        if (pos >= decl.size() || (decl[pos] != '"' && decl[pos] != '\''))
            return found;
        const char quote = decl[pos++];
        // Only the quote that opened the value closes it; the other kind may occur inside.
        const std::size_t valueEnd = decl.find(quote, pos);
        if (valueEnd == std::string_view::npos)
            return found;
        if (pseudo == "encoding") {
            found.name = std::string(decl.substr(pos, valueEnd - pos));
            // In <?xml version="1.0" encoding="x"?> the value starts at offset 30, so the column
            // is 31.
            found.column = static_cast<int>(pos) + 1;
            return found;
        }
        pos = valueEnd + 1;
    }
    return found;
}

InputEncoding DetectInputEncoding(std::string_view head)
{
    InputEncoding found;
    auto refuse = [&](const std::string& name, int column) {
        found.refusal = UnsupportedEncoding(name);
        found.refusalColumn = column;
        return found;
    };
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFF && static_cast<unsigned char>(head[1]) == 0xFE) {
        found.raw = RawForm::Utf16LE;
        found.byteOrderMark = true;
    } else if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0xFE &&
               static_cast<unsigned char>(head[1]) == 0xFF) {
        found.raw = RawForm::Utf16BE;
        found.byteOrderMark = true;
    } else if (head.size() >= 2 && (head[0] == '\0' || head[1] == '\0')) {
        // UTF-16 without a byte order mark (a NUL in the first two bytes is
        // how expat would recognise it): refused. Name the encoding the
        // declaration gives, or else the one the bytes show.
        const bool little = head[0] != '\0';
        std::string narrow;
        // Narrows the ASCII start of the text to single bytes so that FindDeclaredEncoding can
        // read it. It stops at the first other character.
        for (std::size_t i = 0; i + 1 < head.size(); i += 2) {
            const char lo = head[little ? i : i + 1], hi = head[little ? i + 1 : i];
            if (hi != '\0' || lo == '\0' || static_cast<unsigned char>(lo) >= 0x80)
                break;
            narrow += lo;
        }
        const DeclaredEncoding declared = FindDeclaredEncoding(narrow);
        // UTF-8 and ISO-8859-1 cannot be true of two-byte units, so naming them as unsupported
        // would mislead; the form seen in the bytes is named instead.
        if (!declared.name.empty() && !EqualsIgnoreCase(declared.name, "UTF-8") && !IsLatin1Name(declared.name))
            return refuse(declared.name, declared.column);
        return refuse(little ? "UTF-16LE" : "UTF-16BE", 1);
    } else {
        // Input shorter than two bytes also comes here, and without a declaration is read as
        // UTF-8.
        const DeclaredEncoding declared = FindDeclaredEncoding(head);
        found.byteOrderMark = head.starts_with("\xEF\xBB\xBF");
        if (declared.name.empty() || EqualsIgnoreCase(declared.name, "UTF-8")) {
            found.protocolEncoding = "UTF-8";
        } else if (IsLatin1Name(declared.name)) {
            // A UTF-8 byte order mark says the file is UTF-8: the two cannot
            // both be right, and which one is wrong is not ours to guess.
            if (found.byteOrderMark) {
                found.refusal = "the encoding declaration contradicts the byte order mark";
                found.refusalColumn = declared.column;
                return found;
            }
            // Both must be set together: one makes the parser decode bytes as Latin-1, the other
            // makes RawToUtf8 do the same.
            found.protocolEncoding = kLatin1Protocol;
            found.raw = RawForm::Latin1;
        } else {
            return refuse(declared.name, declared.column);
        }
    }
    return found;
}

std::string UnsupportedEncoding(const std::string& name)
{
    return FormatText("Encoding '%s' is not supported", {name});
}

} // namespace tavrin::xml
