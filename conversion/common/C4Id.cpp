#include "C4Id.h"

namespace tavrin {

namespace {

constexpr std::string_view kDigits = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

} // namespace

std::string C4Id(const Sha512::Digest& digest)
{
    // The digest divided by 58 again and again, the remainders the digits
    // from the last one up; 88 digits hold any 512-bit number.
    Sha512::Digest number = digest;
    std::string text(kC4IdLength, kDigits[0]);
    text[0] = 'c';
    text[1] = '4';
    for (std::size_t place = kC4IdLength; place > 2; --place) {
        unsigned remainder = 0;
        for (std::uint8_t& byte : number) {
            const unsigned value = (remainder << 8) | byte;
            byte = static_cast<std::uint8_t>(value / 58);
            remainder = value % 58;
        }
        text[place - 1] = kDigits[remainder];
    }
    return text;
}

bool IsC4Id(std::string_view text)
{
    if (text.size() != kC4IdLength || text.substr(0, 2) != "c4")
        return false;
    return text.find_first_not_of(kDigits, 2) == std::string_view::npos;
}

} // namespace tavrin
