#pragma once

// SHA-512 (FIPS 180-4) of bytes handed over piece by piece: what a C4 ID is
// made of (C4Id.h). Small and self-contained; no other part of the program
// needs a cryptographic hash.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavrin {

class Sha512 {
public:
    using Digest = std::array<std::uint8_t, 64>;

    Sha512();

    void Add(const void* data, std::size_t size);
    void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }

    // The digest of everything added; the hash takes nothing more after it.
    Digest Finish();

    // The digest of `bytes` at once.
    static Digest Of(std::string_view bytes);

private:
    void Block(const std::uint8_t* block);

    std::array<std::uint64_t, 8> state_;
    std::array<std::uint8_t, 128> pending_{};
    std::size_t pendingSize_ = 0;
    std::uint64_t totalBytes_ = 0; // a message under 2^64 bytes: the length's high word is 0
};

} // namespace tavrin
