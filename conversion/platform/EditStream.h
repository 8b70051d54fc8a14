#pragma once

// The bytes of a copy made with a CopyEdit, from its source's bytes handed
// over in order: the source's first `length` bytes with the patches laid
// over them, then the appended bytes. What a copy is written from, and what
// a copy is checked against, one chunk at a time.

#include "ConfinedFolder.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace tavrin::platform {

class EditStream {
public:
    using Sink = std::function<void(const char* data, std::size_t size)>;

    // Without an edit the bytes go on as they come.
    EditStream(const CopyEdit* edit, Sink out) : edit_(edit), out_(std::move(out)) {}

    // The next `size` source bytes.
    void Feed(const char* data, std::size_t size);
    // After the last source byte: the appended bytes.
    void Finish();

private:
    const CopyEdit* edit_;
    Sink out_;
    std::uint64_t at_ = 0; // where the next chunk starts in the source
    std::string patched_;
};

} // namespace tavrin::platform
