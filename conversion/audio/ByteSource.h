#pragma once

// Where the bytes of a file come from when its header is looked at: the
// planner reads through a ConfinedFolder (never through a link), the tests
// and the fuzzer from memory. A reader of headers asks for what it needs and
// never more than the file holds.

#include "ConfinedFolder.h"

#include <cstddef>
#include <cstdint>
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

private:
    std::string_view bytes_;
};

// The file `rel` of a ConfinedFolder (no link followed), `length` bytes long
// as Examine found it. The first ReadAt reads the file's first 64 KiB in one
// go and later reads within them are served from memory; reads beyond go to
// the file (the last of them kept, for a second reader of the same chunks).
// After a failed read, `reason` holds the system's words.
class FolderSource final : public ByteSource {
public:
    FolderSource(platform::ConfinedFolder& folder, std::string rel, std::uint64_t length);
    std::uint64_t Length() const override { return length_; }
    bool ReadAt(std::uint64_t offset, std::size_t size, std::string& out) override;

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
