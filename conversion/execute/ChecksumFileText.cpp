/*
 * Turns a copy's host path and hash into the text the checksum files carry. ListedPath gives the
 * "/"-joined name; XxhsumLine writes it unchecked, so XxhsumCannotName has to be asked first.
 */
#include "ChecksumFileText.h"

#include "PathSteps.h"

#include <vector>

namespace tavrin {

std::optional<std::string> ListedPath(std::string_view hostPath, std::string& why)
{
    // Set before the checks, so that each early return below carries it.
    why = "not a path inside the export folder";
    if (hostPath.empty() || platform::kStepSeparators.find(hostPath.front()) != std::string_view::npos)
        return std::nullopt;
#ifdef _WIN32
    if (hostPath.size() > 1 && hostPath[1] == ':') // a drive
        return std::nullopt;
#endif
    std::vector<std::string_view> steps;
    if (!platform::SplitSteps(hostPath, steps) || steps.empty())
        return std::nullopt;
    // SplitSteps passes over empty steps: a doubled or trailing separator
    // is no name of a file.
    std::string path;
    std::size_t length = 0;
    for (std::string_view step : steps) {
        if (!path.empty())
            path += '/';
        path += step;
        length += step.size() + 1;
    }
    // Each step counted one separator, one more than a clean path has. "a/b" gives 2 + 2 = 4
    // against 3 + 1 and passes; "a//b" gives 4 against 5 and is refused.
    if (length != hostPath.size() + 1)
        return std::nullopt;
    why.clear();
    return path;
}

std::string HashDigits(std::uint64_t hash)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits(16, '0');
    // Fills from the right, lowest four bits first: 0x2a becomes fourteen zeros and then "2a".
    for (int i = 15; i >= 0; --i, hash >>= 4)
        digits[i] = kHex[hash & 0xF];
    return digits;
}

std::string_view XxhsumCannotName(std::string_view path)
{
    if (path.find('\n') != std::string_view::npos)
        return "xxhsum's lines cannot hold a newline";
    if (path.find('\0') != std::string_view::npos)
        return "xxhsum's lines cannot hold a NUL";
    return {};
}

std::string XxhsumLine(std::string_view path, std::uint64_t xxh3)
{
    std::string line = "XXH3 (";
    line += path;
    line += ") = ";
    line += HashDigits(xxh3);
    line += '\n';
    return line;
}

} // namespace tavrin
