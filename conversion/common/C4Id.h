#pragma once

// C4 IDs (SMPTE ST 2114): the SHA-512 of some bytes, written as "c4"
// followed by the digest as one big-endian number in base 58 (the digits
// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"), padded on
// the left with "1" (the zero digit) to 90 characters in all. How an ASC MHL
// chain names the generation files it lists.

#include "Sha512.h"

#include <string>
#include <string_view>

namespace tavrin {

inline constexpr std::size_t kC4IdLength = 90;

// The C4 ID of a SHA-512 digest.
std::string C4Id(const Sha512::Digest& digest);

// The C4 ID of `bytes`.
inline std::string C4IdOf(std::string_view bytes)
{
    return C4Id(Sha512::Of(bytes));
}

// True for a text of the C4 ID form: "c4", then 88 base-58 digits.
bool IsC4Id(std::string_view text);

} // namespace tavrin
