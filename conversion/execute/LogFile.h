#pragma once

#include "Platform.h"

#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// The time text: hours (two digits when the locale asks for a leading zero),
// minutes and seconds, joined by the time separator.
std::string FormatLogTime(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time);

// The date text in the locale's short date format.
std::string FormatLogDate(const platform::LocaleTimeSettings& settings, const platform::LocalTime& time);

// Which run a log file tells of; each has its own name.
enum class LogKind { Conversion, Restore, Export };

// How a log file's name begins: "Tavrin-Converter-Logfile " for a
// conversion, "Tavrin-Converter-Restore-Logfile " for a restore,
// "Tavrin-Converter-Export-Logfile " for an export.
std::string_view LogFilePrefix(LogKind kind);

// "<prefix><date> <time>.txt", made a valid file name; from the second
// attempt on, "... <time> (<attempt>).txt".
std::string LogFileName(const platform::LocaleTimeSettings& settings, const platform::LocalTime& timeRead,
                        const platform::LocalTime& dateRead, int attempt = 1, LogKind kind = LogKind::Conversion);

// The user's locale settings, read once on first use.
const platform::LocaleTimeSettings& UserLocaleTimeSettings();

// Writes the lines, each followed by CR LF, into a new log file in the
// project folder and returns its path. Nothing standing at the log's name is
// replaced or written through: a log of the same second already there makes
// this one "... (2).txt", "(3)" and so on. Throws tavrin::Error "Unable to
// create file \"%s\": %s" or "Unable to write file \"%s\": %s" with the
// system's reason when it cannot; no file cut short is left behind.
std::string SaveLogFile(const std::string& projectFolder, const std::vector<std::string>& lines,
                        LogKind kind = LogKind::Conversion);

// The same into a folder already open; returns the file's name.
std::string SaveLogFile(platform::ConfinedFolder& folder, const std::vector<std::string>& lines, LogKind kind);

} // namespace tavrin
