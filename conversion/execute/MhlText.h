#pragma once

// The texts of an ASC MHL history (ChecksumFiles.h): a generation file's
// name and content, and the chain file's content. Paths are relative with
// "/" between steps; times are UTC, "yyyy-mm-ddThh:mm:ssZ".

#include "ChecksumFiles.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr std::string_view kMhlFolderName = "ascmhl";
inline constexpr std::string_view kMhlChainName = "ascmhl_chain.xml";

// One file as a generation lists it.
struct MhlHash {
    std::string path;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // nanoseconds since 1970
    std::uint64_t xxh3 = 0;
    bool original = false; // its first hash in the history; else one checked against an earlier
};

// One generation as the chain lists it.
struct MhlChainEntry {
    std::uint64_t sequence = 0; // 1, 2, ...
    std::string path;           // the generation file's name in ascmhl/
    std::string c4;             // the C4 ID of its bytes
};

// Nanoseconds since 1970 as UTC, "2020-01-17T14:30:00Z" (seconds cut, not
// rounded: an instant before 1970 goes to the second before it).
std::string UtcDateTime(std::int64_t ns);

// "<sequence, at least 4 digits>_<root name>_<yyyy-mm-dd>_<hhmmss>Z.mhl",
// the date and time those at which the run started, in UTC.
std::string GenerationFileName(std::uint64_t sequence, std::string_view rootName, std::int64_t started);

// The start of the names of generation `sequence`: "0002_".
std::string GenerationPrefix(std::uint64_t sequence);

// Why an XML document could not hold `text` as it is; empty when it can:
// it must be UTF-8 of characters XML allows (no control character other
// than tab, newline and carriage return, which are written as references).
std::string_view XmlCannotHold(std::string_view text);

// A generation listing `hashes` (at least one) for the process "transfer":
// created when `run` started, hashed by the time it finished.
std::string GenerationText(const std::vector<MhlHash>& hashes, const ChecksumRun& run);

// A chain listing `entries` in their order.
std::string ChainText(const std::vector<MhlChainEntry>& entries);

} // namespace tavrin
