#include "EscapeControls.h"

namespace tavrin {

void AppendEscapedControls(std::string_view text, std::string& out)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::size_t run = 0; // start of the characters not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F)
            continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
            break;
        }
    }
    out.append(text.data() + run, text.size() - run);
}

std::string EscapeControls(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    AppendEscapedControls(text, out);
    return out;
}

} // namespace tavrin
