#include "NameRules.h"

#include "Error.h"
#include "Platform.h"

namespace tavrin {

std::string DigitsOnly(std::string_view text)
{
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9')
            digits += c;
    return digits;
}

std::int32_t TrackNumber(std::string_view trackName)
{
    const std::string digits = DigitsOnly(trackName);
    if (digits.empty())
        return 0;
    if (digits.size() > 255)
        throw Error(FormatText("\"%s\" is an invalid integer", {digits}));
    std::int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        if (value > 2147483647)
            throw Error(FormatText("\"%s\" is an invalid integer", {digits}));
    }
    return static_cast<std::int32_t>(value);
}

std::string ZeroPad(std::uint32_t number, std::size_t width)
{
    std::string text = std::to_string(number);
    if (text.size() < width)
        text.insert(0, width - text.size(), '0');
    return text;
}

std::string TrackFolderName(std::string_view trackName)
{
    std::string folder;
    folder.reserve(trackName.size() + 1);
    for (char c : trackName)
        if (c != ' ')
            folder += c;
    folder += platform::kSeparator;
    return folder;
}

std::string RegionNumber(std::string_view fileName)
{
    // Walk back from the byte just before the last four, over ASCII digits.
    // The leading "Region" holds no digit, so the walk ends there at the
    // latest.
    std::size_t end = fileName.size() >= 4 ? fileName.size() - 4 : 0;
    std::size_t begin = end;
    while (begin > 0 && fileName[begin - 1] >= '0' && fileName[begin - 1] <= '9')
        --begin;
    // One or two digits are padded to three; none, or three and more, stay.
    const std::size_t digits = end - begin;
    std::string number(digits == 1 || digits == 2 ? 3 - digits : 0, '0');
    number += fileName.substr(begin, digits);
    number += platform::kSeparator;
    return number;
}

std::string_view RegionSuffix(std::string_view fileName)
{
    return fileName.size() >= 6 ? fileName.substr(6) : std::string_view();
}

std::string NewFileName(std::int32_t trackNumber, std::string_view channelName, std::string_view fileName)
{
    std::string name = ZeroPad(static_cast<std::uint32_t>(trackNumber), 2);
    name += ' ';
    name += channelName;
    name += RegionSuffix(fileName);
    return MakeValidFileName(name);
}

std::string MakeValidFileName(std::string_view text)
{
    // All forbidden characters are ASCII, so working on UTF-8 bytes keeps
    // every other character as it is.
    std::string valid(text);
    for (char& c : valid)
        if (ForbiddenFileNameChars.find(c) != std::string_view::npos)
            c = '-';
    return valid;
}

} // namespace tavrin
