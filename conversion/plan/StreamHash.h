#pragma once

// The XXH3 64-bit hash of bytes handed over piece by piece, as a file is
// read: what the export's manifest records of a file, and what a copy is
// checked against. Equal to XXH3_64bits_withSeed of the bytes joined.

#ifndef XXH_INLINE_ALL
#define XXH_INLINE_ALL // from the header alone: nothing to link
#endif
#include <xxhash.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavrin {

class StreamHash {
public:
    explicit StreamHash(std::uint64_t seed = 0)
    {
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset_withSeed(&state_, seed);
    }
    StreamHash(const StreamHash&) = delete;
    StreamHash& operator=(const StreamHash&) = delete;

    void Add(const void* data, std::size_t size) { XXH3_64bits_update(&state_, data, size); }

    // Add as a reader's callback, for as long as this hash lives.
    auto Sink()
    {
        return [this](const char* data, std::size_t size) { Add(data, size); };
    }

    std::uint64_t Digest() const { return XXH3_64bits_digest(&state_); }

private:
    // Held here rather than allocated: nothing to free when a read throws.
    XXH3_state_t state_;
};

// A 64-bit hash in 16 hexadecimal digits, lower case, most significant
// first: as xxhsum prints an XXH3-64, and as our records keep hashes.
inline std::string Hex16(std::uint64_t value)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 15];
    return text;
}

} // namespace tavrin
