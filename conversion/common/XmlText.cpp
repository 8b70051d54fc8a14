/*
 * Decodes UTF-8 by hand and escapes it for XML. The escaper takes one sequence at a time off the
 * front of its input: the decoder gives its length and code point, the character test accepts or
 * rejects it, and a reference, the original bytes or the replacement is written. No state is kept
 * between calls.
 */
#include "XmlText.h"

namespace tavrin {

std::size_t Utf8Sequence(std::string_view text, char32_t& code)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
        // Leads 0xC0 and 0xC1 could only begin overlong ASCII, and 0xF5 upwards only codes beyond
        // U+10FFFF, so neither gets a length.
        return 1;
    } else if (lead >= 0xC2 && lead < 0xE0) {
        length = 2, code = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3, code = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        length = 4, code = lead & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (text.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // E2 82 AC goes 0x2, 0x82, 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // The shortest-form minimum catches what the lead cannot show: E0 80 80 decodes to 0, below
    // 0x800.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return 0;
    return length;
}

bool XmlCanHold(char32_t code)
{
    return code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code < 0xD800) ||
           (code >= 0xE000 && code < 0xFFFE) || (code >= 0x10000 && code <= 0x10FFFF);
}

std::string XmlEscaped(std::string_view text, std::string_view replacement)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(text, code);
        if (length == 0 || !XmlCanHold(code)) {
            out += replacement;
            // Dropping at least one byte keeps the loop moving: a cut-short E2 82 yields two
            // replacements, a whole U+FFFE just one.
            text.remove_prefix(length ? length : 1);
            continue;
        }
        switch (code) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

} // namespace tavrin
