#pragma once

// The user's date and time settings and the clock, as the log file's name
// needs them.

#include <string>
#include <string_view>

namespace tavrin::platform {

struct LocaleTimeSettings {
    std::string shortDateFormat = "m/d/yy"; // "/" stands for dateSeparator
    char dateSeparator = '/';
    char timeSeparator = ':';
    bool hourLeadingZero = false;
};

// Reads the user's settings; the defaults above when they cannot be read.
LocaleTimeSettings ReadLocaleTimeSettings();

// The settings that the C library's date and time formats (strftime
// conversions, as in LC_TIME's d_fmt and t_fmt) stand for.
LocaleTimeSettings SettingsFromStrftimeFormats(std::string_view dateFormat, std::string_view timeFormat);

// Broken-down local time of "now".
struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalTime Now();

} // namespace tavrin::platform
