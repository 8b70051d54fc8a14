// Reading a file as its edited copy holds it (CopyEdit): the same on every
// system, over the branch's own Read.

#include "ConfinedFolder.h"
#include "EditStream.h"

namespace tavrin::platform {

bool ConfinedFolder::Read(std::string_view rel, const CopyEdit& edit,
                          const std::function<void(const char*, std::size_t)>& chunk, std::string* reason,
                          ReadFrom from)
{
    EditStream stream(&edit, chunk);
    const bool read = Read(
        rel, [&stream](const char* data, std::size_t size) { stream.Feed(data, size); }, reason, from);
    if (read)
        stream.Finish();
    return read;
}

} // namespace tavrin::platform
