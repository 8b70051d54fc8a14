#pragma once

// The integers of a header as its byte order lays them down: read from a
// stretch of bytes, and written as the bytes that replace them. A read past
// the stretch's end reads the missing bytes as 0, so that a caller that
// checked the length once cannot over-read by a slip.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin::audio {

inline std::uint64_t GetUnsigned(std::string_view bytes, std::size_t pos, std::size_t width, bool bigEndian)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = pos + (bigEndian ? i : width - 1 - i);
        const std::uint64_t byte = at < bytes.size() ? static_cast<unsigned char>(bytes[at]) : 0;
        value = (value << 8) | byte;
    }
    return value;
}

inline std::uint16_t Get16(std::string_view bytes, std::size_t pos, bool bigEndian = false)
{
    return static_cast<std::uint16_t>(GetUnsigned(bytes, pos, 2, bigEndian));
}

inline std::uint32_t Get32(std::string_view bytes, std::size_t pos, bool bigEndian = false)
{
    return static_cast<std::uint32_t>(GetUnsigned(bytes, pos, 4, bigEndian));
}

inline std::uint64_t Get64(std::string_view bytes, std::size_t pos, bool bigEndian = false)
{
    return GetUnsigned(bytes, pos, 8, bigEndian);
}

inline void PutUnsigned(std::string& out, std::uint64_t value, std::size_t width, bool bigEndian)
{
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t shift = 8 * (bigEndian ? width - 1 - i : i);
        out += static_cast<char>((value >> shift) & 0xFF);
    }
}

inline std::string Bytes32(std::uint32_t value, bool bigEndian = false)
{
    std::string out;
    PutUnsigned(out, value, 4, bigEndian);
    return out;
}

inline std::string Bytes64(std::uint64_t value)
{
    std::string out;
    PutUnsigned(out, value, 8, false);
    return out;
}

} // namespace tavrin::audio
