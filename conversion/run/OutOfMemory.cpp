/*
 * Words the messages for a failed allocation and holds the block of memory that can be freed for
 * the work still to be done.
 */
#include "OutOfMemory.h"

#include "Error.h"

#include <new>

namespace tavrin {

// If the block cannot be had, nothing is thrown: block_ stays null and Release does nothing.
MemoryReserve::MemoryReserve(std::size_t bytes) : block_(new (std::nothrow) char[bytes]) {}

std::string OutOfMemoryMessage(const std::string& doing)
{
    return "Out of memory while " + doing;
}

std::string OutOfMemoryMessage(const std::string& doing, std::size_t done, std::size_t total,
                               const std::string& logFile)
{
    std::string text = OutOfMemoryMessage(doing) + FormatText(
        ": stopped after %s of %s region files", {std::to_string(done), std::to_string(total)});
    if (logFile.empty())
        return text + "; no log could be saved";
    return text + FormatText("; the log of what was done is saved as \"%s\"", {logFile});
}

} // namespace tavrin
