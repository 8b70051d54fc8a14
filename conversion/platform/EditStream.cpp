/*
 * Cuts each source chunk off at the edit's length and lays over it whatever part of a patch falls
 * inside it, before the sink gets the bytes. Feed tells a chunk's place only by counting in at_,
 * so chunks must come in order without gaps, with Finish once after the last.
 */
#include "EditStream.h"

#include <algorithm>

namespace tavrin::platform {

void EditStream::Feed(const char* data, std::size_t size)
{
    if (!edit_) {
        out_(data, size);
        return;
    }
    const std::uint64_t start = at_;
    at_ += size;
    if (start >= edit_->length)
        return;
    const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, edit_->length - start));
    const std::uint64_t end = start + kept;
    const auto touches = [&](const CopyEdit::Patch& p) { return p.offset < end && p.offset + p.bytes.size() > start; };
    // Most chunks lie past the header: handed on as they are.
    if (std::none_of(edit_->patches.begin(), edit_->patches.end(), touches)) {
        out_(data, kept);
        return;
    }
    patched_.assign(data, kept);
    for (const CopyEdit::Patch& p : edit_->patches) {
        if (!touches(p))
            continue;
        // A patch may straddle two chunks, so only the overlap is replaced: for a chunk starting
        // at 100 and a 6-byte patch at 98, bytes 2 to 5 of the patch go to the chunk's first four.
        const std::uint64_t from = std::max(p.offset, start);
        const std::uint64_t to = std::min<std::uint64_t>(p.offset + p.bytes.size(), end);
        patched_.replace(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from), p.bytes,
                         static_cast<std::size_t>(from - p.offset), static_cast<std::size_t>(to - from));
    }
    out_(patched_.data(), patched_.size());
}

void EditStream::Finish()
{
    if (edit_ && !edit_->append.empty())
        out_(edit_->append.data(), edit_->append.size());
}

} // namespace tavrin::platform
