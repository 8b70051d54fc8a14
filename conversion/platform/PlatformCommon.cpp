// The parts of the platform layer that are built on the others.

#include "Error.h"
#include "Platform.h"

namespace tavrin::platform {

namespace detail {
FaultHook* faultHook = nullptr;
}

void SetFaultHook(FaultHook* hook)
{
    // Only the pointer is kept, so the hook must outlive its installation.
    detail::faultHook = hook;
}

std::string ReadWholeFile(const std::string& path)
{
    InputFile file;
    if (!file.Open(path))
        throw Error(FormatText("Unable to open file \"%s\"", {path}));
    std::string bytes;
    // The size only saves reallocations. The loop below reads until Read returns 0, so a file of
    // unknown size, or one longer than reported, is still read to its end.
    if (const std::uint64_t size = file.Size(); size > 0 && size < bytes.max_size())
        bytes.reserve(static_cast<std::size_t>(size));
    char buffer[65536];
    for (;;) {
        const long long n = file.Read(buffer, sizeof buffer);
        if (n < 0)
            throw Error(FormatText("Unable to read file \"%s\"", {path}));
        if (n == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace tavrin::platform
