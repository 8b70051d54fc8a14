/*
 * Names and writes the text log of a run. SaveLogFile takes the clock and the user's locale
 * settings, and LogFileName turns them into a name through FormatLogDate and FormatLogTime. The
 * folder's WriteNewFile asks for that name once per attempt, so a name already taken leads to a
 * numbered one. The overload taking a path opens the folder and leaves the rest to the one taking
 * an open folder.
 */
#include "LogFile.h"

#include "ConfinedFolder.h"
#include "Error.h"
#include "NameRules.h"

namespace tavrin {

namespace {

std::string TwoDigits(int value)
{
    return ZeroPad(static_cast<std::uint32_t>(value), 2);
}

} // namespace

std::string FormatLogTime(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time)
{
    std::string text = settings.hourLeadingZero ? TwoDigits(time.hour) : std::to_string(time.hour);
    text += settings.timeSeparator;
    text += TwoDigits(time.minute);
    text += settings.timeSeparator;
    text += TwoDigits(time.second);
    return text;
}

std::string FormatLogDate(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time)
{
    // The short date format uses d, dd, m, mm, yy and yyyy; "/" stands for the
    // date separator; any other character is taken as it stands.
    const std::string& format = settings.shortDateFormat;
    std::string text;
    // Walks the format in runs of one letter. With "." as the date separator, 5 March 2024 is
    // "05.03.2024" under "dd/mm/yyyy" and "5.3.24" under "d/m/yy".
    for (std::size_t i = 0; i < format.size();) {
        const char c = format[i];
        std::size_t run = 1;
        while (i + run < format.size() && (c == 'd' || c == 'm' || c == 'y') && format[i + run] == c)
            ++run;
        if (c == 'd' || c == 'm') {
            const int value = c == 'd' ? time.day : time.month;
            // A run of three or more still gives the two-digit number, never a month's or
            // weekday's name.
            text += run >= 2 ? TwoDigits(value) : std::to_string(value);
        } else if (c == 'y') {
            // One or two letters give the year within its century: 2005 becomes "05".
            text += run >= 3 ? ZeroPad(static_cast<std::uint32_t>(time.year), 4) : TwoDigits(time.year % 100);
        } else if (c == '/') {
            text += settings.dateSeparator;
        } else {
            text += c;
        }
        i += run;
    }
    return text;
}

std::string_view LogFilePrefix(LogKind kind)
{
    switch (kind) {
    case LogKind::Conversion: return "Tavrin-Converter-Logfile ";
    case LogKind::Restore: return "Tavrin-Converter-Restore-Logfile ";
    case LogKind::Export: return "Tavrin-Converter-Export-Logfile ";
    }
    // Reached only by a value outside the enum. With no default case above, compilers can warn
    // when a new kind is left out.
    return "Tavrin-Converter-Logfile ";
}

std::string LogFileName(const platform::LocaleTimeSettings& settings, const platform::LocalTime& timeRead,
                        const platform::LocalTime& dateRead, int attempt, LogKind kind)
{
    // The first attempt carries no number; the second adds " (2)" between the time and ".txt".
    const std::string count = attempt > 1 ? " (" + std::to_string(attempt) + ")" : std::string();
    // The date goes through MakeValidFileName as well: a locale whose date
    // separator is "/" must not point the name into folders.
    return std::string(LogFilePrefix(kind)) + MakeValidFileName(FormatLogDate(settings, dateRead)) + " " +
           MakeValidFileName(FormatLogTime(settings, timeRead) + count + ".txt");
}

const platform::LocaleTimeSettings& UserLocaleTimeSettings()
{
    // A local static is set up once, even with several threads calling; a locale changed while the
    // program runs is not noticed.
    static const platform::LocaleTimeSettings settings = platform::ReadLocaleTimeSettings();
    return settings;
}

std::string SaveLogFile(platform::ConfinedFolder& folder, const std::vector<std::string>& lines, LogKind kind)
{
    // A run killed while it wrote its log left a temporary file: ours.
    folder.RemoveLeftoverTemporaries("");
    const auto& settings = UserLocaleTimeSettings();
    const platform::LocalTime timeRead = platform::Now();
    const platform::LocalTime dateRead = platform::Now();
    std::size_t size = 0;
    // The 2 is for the CR LF after each line, so the text is built without growing the buffer.
    for (const auto& line : lines)
        size += line.size() + 2;
    std::string bytes;
    bytes.reserve(size);
    for (const auto& line : lines) {
        bytes += line;
        bytes += "\r\n";
    }
    // The times are fixed before the first attempt, so later attempts differ only in their number.
    return folder.WriteNewFile([&](int attempt) { return LogFileName(settings, timeRead, dateRead, attempt, kind); },
                               bytes);
}

std::string SaveLogFile(const std::string& projectFolder, const std::vector<std::string>& lines, LogKind kind)
{
    platform::ConfinedFolder folder;
    if (std::string reason; !folder.Open(projectFolder, &reason)) {
        const platform::LocalTime now = platform::Now();
        // No file was tried yet, so the message shows the name a first attempt would have had.
        throw Error(FormatText("Unable to create file \"%s\": %s",
                               {projectFolder + LogFileName(UserLocaleTimeSettings(), now, now, 1, kind), reason}));
    }
    return folder.Path() + SaveLogFile(folder, lines, kind);
}

} // namespace tavrin
