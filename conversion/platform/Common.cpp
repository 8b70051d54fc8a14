// The parts of the platform layer that are the same on every system.

#include "ConfinedFolder.h"
#include "Error.h"
#include "Platform.h"

namespace tavrin::platform {

namespace detail {
// Null until SetFaultHook is called. Only the pointer is kept and nothing here deletes it, so the
// hook must outlive its use.
FaultHook* faultHook = nullptr;
}

void SetFaultHook(FaultHook* hook)
{
    detail::faultHook = hook;
}

std::string ReadWholeFile(const std::string& path)
{
    InputFile file;
    if (!file.Open(path))
        throw Error(FormatText("Unable to open file \"%s\"", {path}));
    std::string bytes;
    // The size only saves reallocations. The loop reads until Read returns 0, so a file that
    // reports no size or grows meanwhile is still read to its end.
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

std::string FolderPart(const std::string& path)
{
#ifdef _WIN32
    // The colon counts as an end too, so "C:song.xml" gives "C:".
    const auto end = path.find_last_of("\\/:");
#else
    const auto end = path.rfind('/');
#endif
    // The separator is kept, so a name can be appended directly: "/a/b.xml" gives "/a/", and a
    // bare name gives an empty string.
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

std::string RealFolderOf(const std::string& file)
{
    std::string reason;
    // Links are resolved before the name is cut off, so the result is the folder the file really
    // stands in, not that of a link to it.
    const std::string real = RealPath(file, &reason);
    if (real.empty())
        throw Error(FormatText("Unable to open file \"%s\": %s", {file, reason}));
    return FolderPart(real);
}

MoveResult ConfinedFolder::CopyFrom(ConfinedFolder& source, std::string_view from, std::string_view to,
                                    std::string* reason, const std::function<void(std::uint64_t)>& progress,
                                    const std::function<bool(std::string*)>& beforePlacing, const CopyEdit* edit,
                                    const Entry* seen)
{
    std::vector<CopyTarget> targets(1);
    targets[0].folder = this;
    targets[0].to = std::string(to);
    targets[0].beforePlacing = beforePlacing;
    CopyToAll(source, from, targets, edit, seen, progress);
    // The caller's string is left alone on success, and on a failure that gave no reason.
    if (targets[0].result != MoveResult::Moved && reason && !targets[0].reason.empty())
        *reason = targets[0].reason;
    return targets[0].result;
}

bool CreateFolders(const std::string& path, std::uint32_t mode, std::string* reason)
{
    std::string folder = path;
    // With its separator left on, "a/b/" would be its own folder part and the step upwards would
    // get nowhere. A lone "/" is kept.
    while (folder.size() > 1 && (folder.back() == kSeparator || folder.back() == '/'))
        folder.pop_back();
    if (CreateFolder(folder, mode, reason))
        return true;
    // The folder above may be missing: make it, then try once more.
    const std::string above = FolderPart(folder);
    // Each call must get a shorter path, which ends the recursion: the folder part of "/" is "/"
    // again, and that of a bare name is empty.
    if (above.empty() || above.size() >= folder.size() || !CreateFolders(above, mode, reason))
        return false;
    return CreateFolder(folder, mode, reason);
}

} // namespace tavrin::platform
