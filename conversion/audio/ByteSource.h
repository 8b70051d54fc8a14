#pragma once

// Where the bytes of a file come from when its header is looked at: the
// planner reads through a ConfinedFolder (never through a link), the tests
// and the fuzzer from memory. A reader of headers asks for what it needs and
// never more than the file holds.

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

} // namespace tavrin::audio
