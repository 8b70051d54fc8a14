// The user's date and time settings and the clock on POSIX systems.

#include "Locale.h"

#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>

namespace tavrin::platform {

namespace {

bool IsLocaleUnset(const char* name)
{
    const std::string_view n = name ? name : "";
    return n.empty() || n == "C" || n == "POSIX" || n.substr(0, 2) == "C.";
}

// The locale name that applies to dates and times, by the usual precedence.
const char* TimeLocaleName()
{
    for (const char* var : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value)
            return value;
    }
    return nullptr;
}

} // namespace

LocaleTimeSettings ReadLocaleTimeSettings()
{
    const char* name = TimeLocaleName();
    if (IsLocaleUnset(name))
        return {};
    locale_t locale = ::newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr));
    if (!locale)
        return {};
    const std::string dateFormat = ::nl_langinfo_l(D_FMT, locale);
    const std::string timeFormat = ::nl_langinfo_l(T_FMT, locale);
    const std::string ampmFormat = ::nl_langinfo_l(T_FMT_AMPM, locale);
    ::freelocale(locale);
    return SettingsFromStrftimeFormats(dateFormat, timeFormat == "%r" ? ampmFormat : timeFormat);
}

LocalTime Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

} // namespace tavrin::platform
