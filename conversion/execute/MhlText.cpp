#include "MhlText.h"

#include "ChecksumFileText.h"
#include "ExportManifest.h"
#include "GigSheetHtml.h"

#include <chrono>
#include <cstdio>

namespace tavrin {

namespace {

// The length of the UTF-8 sequence that `text` begins with and the code
// point it encodes; 0 when it begins with none (overlong, a surrogate,
// beyond U+10FFFF, cut short).
std::size_t Utf8Sequence(std::string_view text, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t min = 0;
    if (lead < 0x80) {
        code = lead;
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
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code < 0xE000))
        return 0;
    return length;
}

// `text` as XML character data (in content or a double-quoted attribute);
// XmlCannotHold(text) is empty.
std::string Escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\t': out += "&#9;"; break;
        case '\n': out += "&#10;"; break;
        case '\r': out += "&#13;"; break;
        default: out += c;
        }
    }
    return out;
}

// A text of the caller's (a host or tool name) as XML character data, each
// character XML cannot hold written as "?".
std::string EscapedWhole(std::string_view text)
{
    std::string held;
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(text, code);
        const std::string_view piece = text.substr(0, length ? length : 1);
        held += XmlCannotHold(piece).empty() ? std::string(piece) : std::string("?");
        text.remove_prefix(piece.size());
    }
    return Escaped(held);
}

} // namespace

std::string UtcDateTime(std::int64_t ns)
{
    using namespace std::chrono;
    const sys_time<seconds> time = floor<seconds>(sys_time<nanoseconds>(nanoseconds(ns)));
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string GenerationPrefix(std::uint64_t sequence)
{
    char text[32];
    std::snprintf(text, sizeof text, "%04llu_", static_cast<unsigned long long>(sequence));
    return text;
}

std::string GenerationFileName(std::uint64_t sequence, std::string_view rootName, std::int64_t started)
{
    // "2020-01-17T14:30:00Z" -> "2020-01-17" and "143000Z".
    const std::string when = UtcDateTime(started);
    std::string name = GenerationPrefix(sequence);
    name += rootName;
    name += '_';
    name += when.substr(0, 10);
    name += '_';
    for (char c : when.substr(11))
        if (c != ':')
            name += c;
    name += ".mhl";
    return name;
}

std::string_view XmlCannotHold(std::string_view text)
{
    while (!text.empty()) {
        char32_t code = 0;
        const std::size_t length = Utf8Sequence(text, code);
        if (length == 0)
            return "not UTF-8";
        const bool allowed = code == '\t' || code == '\n' || code == '\r' || (code >= 0x20 && code < 0xD800) ||
                             (code >= 0xE000 && code < 0xFFFE) || code >= 0x10000;
        if (!allowed)
            return "XML cannot hold its control characters";
        text.remove_prefix(length);
    }
    return {};
}

std::string GenerationText(const std::vector<MhlHash>& hashes, const ChecksumRun& run)
{
    const std::string created = UtcDateTime(run.started);
    const std::string hashed = UtcDateTime(run.finished);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                       "  <creatorinfo>\n";
    text += "    <creationdate>" + created + "</creationdate>\n";
    text += "    <hostname>" + EscapedWhole(run.hostName) + "</hostname>\n";
    text += "    <tool version=\"" + EscapedWhole(run.toolVersion) + "\">" + EscapedWhole(run.toolName) + "</tool>\n";
    text += "  </creatorinfo>\n"
            "  <processinfo>\n"
            "    <process>transfer</process>\n"
            "    <ignore>\n";
    // Our own files beside the copies, rewritten by every run: not part of
    // what the history vouches for.
    const std::string_view ours[] = {kMhlFolderName, "ascmhl/", kChecksumFileName, kExportManifestName,
                                     kGigSheetName};
    for (std::string_view pattern : ours)
        text += "      <pattern>" + Escaped(pattern) + "</pattern>\n";
    text += "    </ignore>\n"
            "  </processinfo>\n"
            "  <hashes>\n";
    for (const MhlHash& hash : hashes) {
        text += "    <hash>\n";
        text += "      <path size=\"" + std::to_string(hash.size) + "\" lastmodificationdate=\"" +
                UtcDateTime(hash.modified) + "\">" + Escaped(hash.path) + "</path>\n";
        text += std::string("      <xxh3 action=\"") + (hash.original ? "original" : "verified") + "\" hashdate=\"" +
                hashed + "\">" + HashDigits(hash.xxh3) + "</xxh3>\n";
        text += "    </hash>\n";
    }
    text += "  </hashes>\n"
            "</hashlist>\n";
    return text;
}

std::string ChainText(const std::vector<MhlChainEntry>& entries)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<ascmhldirectory xmlns=\"urn:ASC:MHL:DIRECTORY:v2.0\">\n";
    for (const MhlChainEntry& entry : entries) {
        text += "  <hashlist sequencenr=\"" + std::to_string(entry.sequence) + "\">\n";
        text += "    <path>" + Escaped(entry.path) + "</path>\n";
        text += "    <c4>" + entry.c4 + "</c4>\n";
        text += "  </hashlist>\n";
    }
    text += "</ascmhldirectory>\n";
    return text;
}

} // namespace tavrin
