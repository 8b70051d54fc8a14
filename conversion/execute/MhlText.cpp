/*
 * Builds the names and XML texts of the ascmhl/ history as strings, and leaves writing them to the
 * caller. UtcDateTime supplies the times both in a generation's file name and in its XML.
 * GenerationText and ChainText put their documents together by plain concatenation, so text from
 * outside passes through Escaped. A path has to pass XmlCannotHold first, since a "?" put in it
 * would name another file.
 */
#include "MhlText.h"

#include "ChecksumFileText.h"
#include "ExportManifest.h"
#include "GigSheetHtml.h"
#include "XmlText.h"

#include <chrono>
#include <cstdio>

namespace tavrin {

namespace {

// A text of ours or the caller's as XML character data, each character XML
// cannot hold written as "?". A path is given only once XmlCannotHold found
// nothing in it, and is written as it is.
std::string Escaped(std::string_view text)
{
    return XmlEscaped(text, "?");
}

} // namespace

// Flooring twice keeps the time of day from going negative before 1970: -1 ns floors to second -1,
// then to day -1, which leaves 86399 s and gives "1969-12-31T23:59:59Z". GenerationFileName cuts
// the result by position, so its width must stay fixed; 64-bit nanoseconds reach only from 1677 to
// 2262, so the year has four digits.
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

// Four digits are the least, not the most: 2 gives "0002_" and 10000 gives "10000_". The largest
// 64-bit number takes 20 digits, which the buffer holds.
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
    // Starts past the "T" at index 10 and keeps the closing "Z"; the colons go because Windows
    // allows none in a file name.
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
        // Tested before the character is looked at: a length of 0 means no character was read, and
        // removing 0 bytes would loop forever.
        if (length == 0)
            return "not UTF-8";
        if (!XmlCanHold(code))
            return "XML cannot hold its control characters";
        text.remove_prefix(length);
    }
    return {};
}

std::string GenerationText(const std::vector<MhlHash>& hashes, const ChecksumRun& run)
{
    const std::string created = UtcDateTime(run.started);
    // One time serves all the hashes: the end of the run, not the moment each file was hashed.
    const std::string hashed = UtcDateTime(run.finished);
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<hashlist version=\"2.0\" xmlns=\"urn:ASC:MHL:v2.0\">\n"
                       "  <creatorinfo>\n";
    text += "    <creationdate>" + created + "</creationdate>\n";
    text += "    <hostname>" + Escaped(run.hostName) + "</hostname>\n";
    text += "    <tool version=\"" + Escaped(run.toolVersion) + "\">" + Escaped(run.toolName) + "</tool>\n";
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
        // Goes in without escaping, so the ID must hold no markup characters. The sequence number
        // likewise comes from the entry, not from its position in the list.
        text += "    <c4>" + entry.c4 + "</c4>\n";
        text += "  </hashlist>\n";
    }
    text += "</ascmhldirectory>\n";
    return text;
}

} // namespace tavrin
