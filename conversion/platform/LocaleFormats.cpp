/*
 * Turns two strftime formats into a date pattern, separators and a leading-zero flag, in two
 * independent passes. The date pass rewrites the whole format and settles on one separator; the
 * time pass stops at the first hour field. What a format does not settle keeps its default from
 * LocaleTimeSettings.
 */
#include "Platform.h"

namespace tavrin::platform {

LocaleTimeSettings SettingsFromStrftimeFormats(std::string_view dateFormat, std::string_view timeFormat)
{
    LocaleTimeSettings settings;

    // The date: strftime conversions become d/dd/m/mm/yy/yyyy; the first
    // character between two fields is the date separator, and every
    // occurrence of it becomes the "/" placeholder.
    std::string format;
    char separator = 0;
    bool separatorAscii = true;
    bool afterField = false;
    // `implied` is the separator inside a conversion that stands for a whole date: %F alone ends
    // as "yyyy/mm/dd" with '-' as the date separator.
    auto field = [&](const char* text, char implied) {
        format += text;
        afterField = true;
        if (!separator && implied)
            separator = implied;
    };
    for (std::size_t i = 0; i < dateFormat.size(); ++i) {
        const char c = dateFormat[i];
        if (c == '%' && i + 1 < dateFormat.size()) {
            char conv = dateFormat[++i];
            bool unpadded = false;
            if ((conv == '-' || conv == '_' || conv == '0') && i + 1 < dateFormat.size()) {
                unpadded = conv == '-';
                conv = dateFormat[++i];
            }
            switch (conv) {
            case 'd': field(unpadded ? "d" : "dd", 0); break;
            case 'e': field("d", 0); break;
            case 'm': field(unpadded ? "m" : "mm", 0); break;
            case 'y': field("yy", 0); break;
            case 'Y': field("yyyy", 0); break;
            case 'D': field("mm/dd/yy", '/'); break;
            case 'F': field("yyyy-mm-dd", '-'); break;
            default: break; // names of days and months, eras: left out
            }
            continue;
        }
        // A space never becomes the separator: "%d. %m. %Y" settles on '.' and ends as "dd/ mm/
        // yyyy".
        if (afterField && separator == 0 && c != ' ') {
            separator = c;
            // A byte from 0x80 up belongs to a longer UTF-8 character, which one char cannot hold.
            // The format then keeps its own text and dateSeparator its default.
            separatorAscii = static_cast<unsigned char>(c) < 0x80;
        }
        format += c;
        afterField = false;
    }
    if (separator && separatorAscii) {
        if (separator != '/')
            for (char& c : format)
                if (c == separator)
                    c = '/';
        settings.dateSeparator = separator;
    }
    if (!format.empty())
        settings.shortDateFormat = format;

    // The time: a leading zero when hours are written %H or %I; the
    // separator is the first character after the hour field.
    for (std::size_t i = 0; i + 1 < timeFormat.size(); ++i) {
        if (timeFormat[i] != '%')
            continue;
        // Here '_' counts as unpadded too, since it pads with a space rather than a zero.
        std::size_t conv = i + 1;
        bool unpadded = false;
        if ((timeFormat[conv] == '-' || timeFormat[conv] == '_') && conv + 1 < timeFormat.size()) {
            unpadded = true;
            ++conv;
        }
        const char c = timeFormat[conv];
        if (c == 'T' || c == 'R') {
            settings.hourLeadingZero = true;
            settings.timeSeparator = ':';
            break;
        }
        if (c == 'H' || c == 'I' || c == 'k' || c == 'l') {
            settings.hourLeadingZero = !unpadded && (c == 'H' || c == 'I');
            if (conv + 1 < timeFormat.size()) {
                const char sep = timeFormat[conv + 1];
                // "%H.%M" gives '.'; in "%H%M" the next character already opens another
                // conversion, so ':' is used.
                settings.timeSeparator = static_cast<unsigned char>(sep) < 0x80 && sep != '%' ? sep : ':';
            }
            break;
        }
    }
    return settings;
}

} // namespace tavrin::platform
