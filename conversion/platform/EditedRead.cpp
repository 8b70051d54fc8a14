// Reading a file as its edited copy holds it (CopyEdit): the same on every
// system, over the branch's own Read.

#include "ConfinedFolder.h"

#include <algorithm>
#include <string>

namespace tavrin::platform {

bool ConfinedFolder::Read(std::string_view rel, const CopyEdit& edit,
                          const std::function<void(const char*, std::size_t)>& chunk, std::string* reason,
                          ReadFrom from)
{
    std::uint64_t at = 0; // where the next chunk starts in the file
    std::string patched;
    const bool read = Read(
        rel,
        [&](const char* data, std::size_t size) {
            const std::uint64_t start = at;
            at += size;
            if (start >= edit.length)
                return;
            const auto kept = static_cast<std::size_t>(std::min<std::uint64_t>(size, edit.length - start));
            const std::uint64_t end = start + kept;
            // Most chunks lie past the header: handed on as they are.
            const bool touched = std::any_of(edit.patches.begin(), edit.patches.end(), [&](const CopyEdit::Patch& p) {
                return p.offset < end && p.offset + p.bytes.size() > start;
            });
            if (!touched) {
                chunk(data, kept);
                return;
            }
            patched.assign(data, kept);
            for (const CopyEdit::Patch& p : edit.patches) {
                if (p.offset >= end || p.offset + p.bytes.size() <= start)
                    continue;
                const std::uint64_t from = std::max(p.offset, start);
                const std::uint64_t to = std::min<std::uint64_t>(p.offset + p.bytes.size(), end);
                patched.replace(static_cast<std::size_t>(from - start), static_cast<std::size_t>(to - from),
                                p.bytes, static_cast<std::size_t>(from - p.offset),
                                static_cast<std::size_t>(to - from));
            }
            chunk(patched.data(), patched.size());
        },
        reason, from);
    if (read && !edit.append.empty())
        chunk(edit.append.data(), edit.append.size());
    return read;
}

} // namespace tavrin::platform
