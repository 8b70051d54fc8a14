#pragma once

// Byte sources for the audio layer's tests: one that counts what a reader
// takes from it, and one that stands for a file far larger than the tests
// write (its header in memory, zero bytes after it).

#include "ByteSource.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::test {

class CountingSource : public audio::ByteSource {
public:
    // `length` 0: the length of `head`; else a file of that length whose
    // first bytes are `head` and whose rest is zero bytes.
    explicit CountingSource(std::string head, std::uint64_t length = 0)
        : head_(std::move(head)), length_(length != 0 ? length : head_.size())
    {
    }
    std::uint64_t Length() const override { return length_; }

    // Lays `bytes` at `offset` (past the head, in the zero bytes).
    void Place(std::uint64_t offset, std::string bytes) { pieces_.emplace_back(offset, std::move(bytes)); }

    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override
    {
        out.clear();
        ++reads;
        if (offset >= length_)
            return true;
        const std::uint64_t n = std::min<std::uint64_t>(size, length_ - offset);
        // Bytes of the head, then zeros and the pieces; never more than asked for.
        if (offset < head_.size())
            out.assign(head_, static_cast<std::size_t>(offset),
                       static_cast<std::size_t>(std::min<std::uint64_t>(n, head_.size() - offset)));
        out.resize(static_cast<std::size_t>(n), '\0');
        for (const auto& [at, piece] : pieces_)
            for (std::uint64_t i = std::max(at, offset); i < std::min(at + piece.size(), offset + n); ++i)
                out[static_cast<std::size_t>(i - offset)] = piece[static_cast<std::size_t>(i - at)];
        bytes += n;
        maxOffsetEnd = std::max(maxOffsetEnd, offset + n);
        return true;
    }

    std::uint64_t reads = 0;
    std::uint64_t bytes = 0;
    std::uint64_t maxOffsetEnd = 0; // the farthest byte handed out, plus one

private:
    std::string head_;
    std::uint64_t length_ = 0;
    std::vector<std::pair<std::uint64_t, std::string>> pieces_;
};

} // namespace tavrin::test
