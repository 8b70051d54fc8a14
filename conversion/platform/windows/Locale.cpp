// The user's date and time settings and the clock on Windows.

#include "Locale.h"
#include "WindowsSupport.h"

namespace tavrin::platform {

namespace {

// The count GetLocaleInfoEx returns includes the closing null, so n - 1 characters are kept. A
// failed call (0) and an empty value (1) both give an empty string.
std::string LocaleInfo(LCTYPE type)
{
    wchar_t buffer[128];
    const int n = GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
    return n > 1 ? windows::Narrow(std::wstring(buffer, static_cast<std::size_t>(n - 1))) : std::string();
}

} // namespace

LocaleTimeSettings ReadLocaleTimeSettings()
{
    LocaleTimeSettings settings;
    const std::string shortDate = LocaleInfo(LOCALE_SSHORTDATE);
    const std::string dateSeparator = LocaleInfo(LOCALE_SDATE);
    const std::string timeSeparator = LocaleInfo(LOCALE_STIME);
    const std::string leadingZero = LocaleInfo(LOCALE_ITLZERO);
    // Without a short date format nothing read above is applied: the settings go back with their
    // defaults, separators included.
    if (shortDate.empty())
        return settings;
    // Only the first byte of the UTF-8 text is taken, so a separator that starts with a multi-byte
    // character is passed over and the default stays.
    if (!dateSeparator.empty() && static_cast<unsigned char>(dateSeparator[0]) < 0x80)
        settings.dateSeparator = dateSeparator[0];
    if (!timeSeparator.empty() && static_cast<unsigned char>(timeSeparator[0]) < 0x80)
        settings.timeSeparator = timeSeparator[0];
    settings.hourLeadingZero = leadingZero == "1";
    // Windows writes months as M; the date separator becomes "/".
    std::string format;
    // With the separator ".", "dd.MM.yyyy" becomes "dd/mm/yyyy".
    for (char c : shortDate) {
        if (c == 'M')
            format += 'm';
        else if (!dateSeparator.empty() && c == dateSeparator[0])
            format += '/';
        else
            format += c;
    }
    settings.shortDateFormat = format;
    return settings;
}

LocalTime Now()
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

} // namespace tavrin::platform
