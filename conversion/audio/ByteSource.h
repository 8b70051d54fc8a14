#pragma once

// Where the bytes of a file come from when its header is looked at: the
// planner reads through a ConfinedFolder (never through a link), the tests
// and the fuzzer from memory. A reader of headers asks for what it needs and
// never more than the file holds; a reader of the audio streams it through
// ReadStream, in pieces of the source's choosing, never holding it whole.

#include "ConfinedFolder.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrin::audio {

class ByteSource {
public:
    virtual ~ByteSource() = default;
    // The file's length in bytes.
    virtual std::uint64_t Length() const = 0;
    // Puts up to `size` bytes from `offset` into `out` (replacing what it
    // held): fewer only where the file ends. False when the file cannot be
    // read.
    virtual bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) = 0;

    using Piece = std::function<void(const char* data, std::size_t size)>;
    // Hands the `size` bytes from `offset` to `piece` in order, in pieces
    // of a bounded size, as far as the file reaches. False when the file
    // cannot be read (some pieces may have been handed on before). This
    // one reads through ReadAt, 1 MiB at a time.
    virtual bool ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece);
};

// A file held in memory.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
    std::uint64_t Length() const override { return bytes_.size(); }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override
    {
        out.clear();
        if (offset < bytes_.size())
            out.assign(bytes_.substr(static_cast<std::size_t>(offset), size));
        return true;
    }
    // The bytes themselves, in one piece: no copy.
    bool ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece) override
    {
        if (offset < bytes_.size() && size > 0) {
            const std::string_view part = bytes_.substr(static_cast<std::size_t>(offset),
                                                        static_cast<std::size_t>(std::min<std::uint64_t>(size, bytes_.size() - offset)));
            piece(part.data(), part.size());
        }
        return true;
    }

private:
    std::string_view bytes_;
};

// The file `rel` of a ConfinedFolder (no link followed), `length` bytes long
// as Examine found it. The first ReadAt reads the file's first 16 KiB in one
// go and later reads within them are served from memory; reads beyond go to
// the file (the last of them kept, for a second reader of the same chunks).
// After a failed read, `reason` holds the system's words.
class FolderSource final : public ByteSource {
public:
    FolderSource(platform::ConfinedFolder& folder, std::string rel, std::uint64_t length);
    std::uint64_t Length() const override { return length_; }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override;
    // Straight from the file, one open for the whole stretch, its own
    // buffer's pieces handed on: nothing kept.
    bool ReadStream(std::uint64_t offset, std::uint64_t size, const Piece& piece) override;

    std::string reason;

private:
    platform::ConfinedFolder& folder_;
    std::string rel_;
    std::uint64_t length_ = 0;
    bool headRead_ = false;
    std::string head_;
    std::uint64_t lastOffset_ = 0;
    std::string last_;
};

} // namespace tavrin::audio
