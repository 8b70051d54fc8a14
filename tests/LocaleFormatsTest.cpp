/*
 * Checks how a pair of strftime formats, one for the date and one for the time, becomes the
 * settings that shape a log's name. Each table row goes through SettingsFromStrftimeFormats, has
 * the four resulting fields compared, and then passes the settings on to LogFileName, so the
 * fields must also work together in a finished name. The formats are literals and the locale names
 * only label the rows, so no locale needs to be installed.
 */
#include "LogFile.h"
#include "Platform.h"

#include <gtest/gtest.h>

namespace {

using tavrin::platform::SettingsFromStrftimeFormats;

TEST(LocaleFormats, StrftimeFormatsBecomeLogSettings)
{
    struct Case {
        const char* locale;
        const char* dateFormat;
        const char* timeFormat;
        const char* shortDate;
        char dateSeparator;
        char timeSeparator;
        bool hourLeadingZero;
        const char* logName; // for 2016-09-12 08:16:06
    };
    // The short date holds "/" wherever the separator goes, and the separator is kept apart: "%F"
    // gives "yyyy/mm/dd" with '-', which the name shows as 2016-09-12.
    const Case cases[] = {
        {"en_US", "%m/%d/%Y", "%I:%M:%S %p", "mm/dd/yyyy", '/', ':', true,
         "Tavrin-Converter-Logfile 09-12-2016 08-16-06.txt"},
        {"de_DE", "%d.%m.%Y", "%T", "dd/mm/yyyy", '.', ':', true, "Tavrin-Converter-Logfile 12.09.2016 08-16-06.txt"},
        {"fi_FI", "%d.%m.%Y", "%H.%M.%S", "dd/mm/yyyy", '.', '.', true,
         "Tavrin-Converter-Logfile 12.09.2016 08.16.06.txt"},
        {"ISO", "%F", "%k:%M:%S", "yyyy/mm/dd", '-', ':', false, "Tavrin-Converter-Logfile 2016-09-12 8-16-06.txt"},
        {"unpadded", "%-d.%-m.%y", "%-H:%M:%S", "d/m/yy", '.', ':', false,
         "Tavrin-Converter-Logfile 12.9.16 8-16-06.txt"},
        {"C", "%m/%d/%y", "%H:%M:%S", "mm/dd/yy", '/', ':', true, "Tavrin-Converter-Logfile 09-12-16 08-16-06.txt"},
        // Separators outside ASCII fall back to "/" and ":".
        {"ja_JP", "%Y\xE5\xB9\xB4%m\xE6\x9C\x88%d\xE6\x97\xA5", "%H\xE6\x99\x82%M\xE5\x88\x86%S\xE7\xA7\x92",
         "yyyy\xE5\xB9\xB4mm\xE6\x9C\x88" "dd\xE6\x97\xA5", '/', ':', true,
         "Tavrin-Converter-Logfile 2016\xE5\xB9\xB4" "09\xE6\x9C\x88" "12\xE6\x97\xA5 08-16-06.txt"},
    };
    // A one-digit hour and month make padding visible: 08-16-06 against 8-16-06, and 12.09 against
    // 12.9.
    const tavrin::platform::LocalTime when{2016, 9, 12, 8, 16, 6};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        const auto s = SettingsFromStrftimeFormats(c.dateFormat, c.timeFormat);
        EXPECT_EQ(s.shortDateFormat, c.shortDate);
        EXPECT_EQ(s.dateSeparator, c.dateSeparator);
        EXPECT_EQ(s.timeSeparator, c.timeSeparator);
        EXPECT_EQ(s.hourLeadingZero, c.hourLeadingZero);
        EXPECT_EQ(tavrin::LogFileName(s, when, when), c.logName);
    }
}

TEST(LocaleFormats, UnreadableFormatsKeepTheDefaults)
{
    // Empty formats hold no field to read; the result is month first, without padding and with a
    // two-digit year.
    const auto s = SettingsFromStrftimeFormats("", "");
    EXPECT_EQ(s.shortDateFormat, "m/d/yy");
    EXPECT_EQ(s.dateSeparator, '/');
    EXPECT_EQ(s.timeSeparator, ':');
    EXPECT_FALSE(s.hourLeadingZero);
}

} // namespace
