/*
 * Loads a whole file into memory in pieces, running the NUL check once on its start. The check
 * either returns silently or throws with a line and position counted up to the first NUL.
 */
#include "ProjectFileBytes.h"

#include "Error.h"
#include "Platform.h"
#include "XmlDoc.h"

#include <cstdint>

namespace tavrin {

void RefuseIfPlainlyNotText(std::string_view head, const std::string& fileName)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL inside the last two literals; as plain C strings they would end
    // at it, and the empty one would match every file.
    for (const std::string_view utf16 : {"\xFF\xFE"sv, "\xFE\xFF"sv, "<\0"sv, "\0<"sv})
        if (head.starts_with(utf16))
            return;
    const std::size_t nul = head.find('\0');
    if (nul == std::string_view::npos)
        return;
    // Line and position as the parser counts them: CR LF, LF and CR end a
    // line; a UTF-8 character counts once.
    std::size_t line = 1, pos = 1;
    for (std::size_t i = 0; i < nul; ++i) {
        const char c = head[i];
        if (c == '\n' || (c == '\r' && head[i + 1] != '\n')) {
            ++line;
            pos = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++pos;
        }
    }
    throw Error(FormatText("In '%s' (line %s pos %s): %s", {FileUri(fileName), std::to_string(line),
                                                              std::to_string(pos), "not a text file (NUL byte)"}));
}

std::string ReadProjectFile(const std::string& path)
{
    platform::InputFile file;
    if (!file.Open(path))
        throw Error(FormatText("Unable to open file \"%s\"", {path}));
    std::string bytes;
    char buffer[65536];
    bool checked = false;
    for (;;) {
        const long long n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            throw Error(FormatText("Unable to read file \"%s\"", {path}));
        if (n > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        // Reads may come up short, so the check waits for enough bytes, or for the end when the
        // file is smaller.
        if (!checked && (n == 0 || bytes.size() >= kTextCheckBytes)) {
            checked = true;
            RefuseIfPlainlyNotText(std::string_view(bytes).substr(0, kTextCheckBytes), path);
            // Room is reserved only after the check passes, so a refused file never costs its full
            // size. The size is just a hint: the loop still runs until a read returns 0.
            if (const std::uint64_t size = file.Size(); n > 0 && size > bytes.size() && size < bytes.max_size())
                bytes.reserve(static_cast<std::size_t>(size));
        }
        if (n == 0)
            return bytes;
    }
}

} // namespace tavrin
