#pragma once

#include "Platform.h"

#include <string>
#include <vector>

namespace tavrin {

// The time text: hours (two digits when the locale asks for a leading zero),
// minutes and seconds, joined by the time separator.
std::string FormatLogTime(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time);

// The date text in the locale's short date format.
std::string FormatLogDate(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time);

// "Tavrin-Converter-Logfile <date> <time>.txt", made a valid file name.
std::string LogFileName(const platform::LocaleTimeSettings& settings, const platform::LocalTime& timeRead,
                        const platform::LocalTime& dateRead);

// The user's locale settings, read once on first use.
const platform::LocaleTimeSettings& UserLocaleTimeSettings();

// Writes the lines, each followed by CR LF, into a new log file in the
// project folder (replacing one of the same name) and returns its path.
// Throws tavrin::Error "Unable to create file \"%s\"" when it cannot.
std::string SaveLogFile(const std::string& projectFolder, const std::vector<std::string>& lines);

} // namespace tavrin
