#pragma once

// How the parser reads a file's bytes: which encoding its start declares or
// shows, the raw markup behind an event as UTF-8, and the counting of UTF-8
// text in characters and UTF-16 code units.
//
// Files are read as UTF-8, as ISO-8859-1 when their XML declaration names it,
// or as UTF-16 when they start with a byte order mark. Any other encoding an
// 8-bit file declares, and UTF-16 without a byte order mark, is refused before
// parsing; a UTF-16 file declaring another encoding is refused by expat.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::xml {

// expat takes ISO-8859-1 under this name through the unknown-encoding
// handler: its own ISO-8859-1 decoder takes U+00AA, U+00B5 and U+00BA for
// name characters, its decoder for a byte map classifies names as it does
// for UTF-8.
constexpr const char* kLatin1Protocol = "x-tavrin-iso-8859-1";

// How the raw input encodes one code unit, to look at the markup behind an
// event.
enum class RawForm { Utf8, Latin1, Utf16LE, Utf16BE };

// What the XML declaration at the start of an 8-bit file names as encoding.
struct DeclaredEncoding {
    std::string name;   // empty when none is declared
    int column = 0;     // 1-based column of the name
};
// `head`: the file's first bytes, a UTF-8 byte order mark included.
DeclaredEncoding FindDeclaredEncoding(std::string_view head);

// How to read a file, told from its first bytes.
struct InputEncoding {
    RawForm raw = RawForm::Utf8;
    // The encoding the parser is made with; null when a UTF-16 byte order
    // mark tells it.
    const char* protocolEncoding = nullptr;
    // The file starts with a byte order mark (expat counts it as a column of
    // line 1).
    bool byteOrderMark = false;
    // Set when the file is refused: why, and where on line 1.
    std::string refusal;
    int refusalColumn = 0;
};
InputEncoding DetectInputEncoding(std::string_view head);

// The description of an error for an encoding that is not read.
std::string UnsupportedEncoding(const std::string& name);

// Whether `name` is one of ISO-8859-1's names, in any case.
bool IsLatin1Name(std::string_view name);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

bool IsXmlSpace(char c);
bool IsAscii(std::string_view s);
// Characters (code points) in a UTF-8 text.
std::uint64_t CountCharacters(std::string_view s);
// Length in UTF-16 code units of a UTF-8 text.
std::size_t Utf16Length(std::string_view s);
// A UTF-8 text (well-formed, as expat delivers it) in UTF-16.
std::u16string ToUtf16(std::string_view s);

void AppendUtf8(char32_t cp, std::string& out);
// Raw markup (which expat has found well-formed) as UTF-8.
std::string RawToUtf8(std::string_view raw, RawForm form);

} // namespace tavrin::xml
